/*
 * Drives every note store operation through a generated client and processor joined in memory,
 * then through a client talking to a Python Thrift server over HTTPS. FakeNoteStore stands behind
 * the processor, keeps the name and argument text of its last call, and answers a sample value.
 * The operations() table pairs each operation with the argument text the store should record and a
 * lambda that makes the same client call and describes its result, so both ends compare as plain
 * strings. Other tests script raw replies for the client, or feed raw messages to the processor,
 * to check missing results, declared exceptions, omitted optional arguments, sequence ids, unknown
 * names and the memory spent on malformed input. Memory is judged by the peak and held growth an
 * AllocationMeter reports around a call.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <type_traits>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "notes/notestore/EDAMNoteStore.h"
#include "notes/notestore/EDAMNoteStoreCalls.h"
#include "notes/notestore/EDAMNoteStoreProcessor.h"
#include "notes/transport/NoteServiceHTTP.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/notes/NotesTestSupport.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"

namespace clipora {
namespace {

using apache::thrift::TApplicationException;
using test::Bytes;
using test::hex;

// Lowercase hex of each byte, high nibble first: the bytes 0x01 0x00 0xFF give "0100ff".
// describe() uses it so that binary values and written records compare as readable text.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // c is an unsigned char, so c >> 4 stays in 0..15 even for bytes above 0x7F, and both lookups
    // stay inside the sixteen digits.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// One text per value, the same for a value and its optional or shared form:
// what was sent can be compared with what arrived.
template <class T>
std::string describe(const std::vector<T>& list);
// Both container templates are declared before any definition so that the vector and optional
// bodies, which call describe on their elements, can reach each other for nested forms such as an
// optional vector of records; ordinary lookup from a template body only sees overloads declared
// ahead of it.
template <class T>
std::string describe(const std::optional<T>& value);
// Quotes text so the string "5" reads as "\"5\"" and can never match the number 5 or the absent
// form "null".
inline std::string describe(const std::string& text) { return "\"" + text + "\""; }
// Angle brackets mark raw bytes: platform::Data{0, 0xFF} reads as "<00ff>", set apart from quoted
// text and braced records.
inline std::string describe(const platform::Data& bytes) {
    return "<" + hexOf(std::string(bytes.begin(), bytes.end())) + ">";
}
// Takes every arithmetic type, bool included, through std::to_string: true reads as "1", false as
// "0", and -7 as "-7". The enable_if keeps this template from capturing strings, records and
// containers, which have their own overloads.
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string describe(T value) {
    return std::to_string(value);
}
template <class T>
std::string describe(const std::shared_ptr<T>& record) {
    return record ? "{" + hexOf(test::written(*record)) + "}" : "null";
}
template <class T>
std::string describe(const std::vector<T>& list) {
    std::string text = "[";
    for (const auto& item : list) text += describe(item) + ";";
    return text + "]";
}
template <class T>
std::string describe(const std::optional<T>& value) {
    return value ? describe(*value) : "null";
}
// Folds every argument into one text, each followed by "|": describeAll(std::string("T"), -7,
// true) gives "\"T\"|-7|1|", and a call with no arguments gives an empty text.
template <class... A>
std::string describeAll(const A&... values) {
    std::string text;
    ((text += describe(values) + "|"), ...);
    return text;
}

// Sample values of every result kind.
template <class R>
struct Sample;
// Builds a fresh record on every call by reading the bytes test::sampleStruct gives for T's record
// type into a default one; the record a call sends and the one the store answers are therefore
// distinct objects that still describe alike.
template <class T>
struct Sample<std::shared_ptr<T>> {
    static std::shared_ptr<T> make() {
        auto record = std::make_shared<T>();
        test::readInto(*record, test::sampleStruct(T::staticRecordType(), 3));
        return record;
    }
};
// Two separately built records, so a list result carries more than one element and its length
// matters in the comparison.
template <class T>
struct Sample<std::optional<std::vector<std::shared_ptr<T>>>> {
    static std::optional<std::vector<std::shared_ptr<T>>> make() {
        // Each element is its own make() call, so the two entries do not share one object.
        return std::vector<std::shared_ptr<T>>{Sample<std::shared_ptr<T>>::make(), Sample<std::shared_ptr<T>>::make()};
    }
};
template <>
struct Sample<std::optional<std::vector<std::string>>> {
    static std::optional<std::vector<std::string>> make() { return std::vector<std::string>{"x", "y z"}; }
};
template <>
struct Sample<std::optional<std::string>> {
    static std::optional<std::string> make() { return std::string("<en-note>answer</en-note>"); }
};
template <>
struct Sample<std::optional<platform::Data>> {
    // Holds both end values of a byte, 0x00 and 0xFF; describe shows this sample as "<0100ff>".
    static std::optional<platform::Data> make() { return platform::Data{1, 0, 0xFF}; }
};
template <>
struct Sample<std::int32_t> {
    static std::int32_t make() { return 0; }  // a zero result is still a result
};
template <>
struct Sample<std::int64_t> {
    // (1 << 32) + 5 is 4294967301, which needs more than 32 bits: cut to its low 32 bits it would
    // read 5, so any narrowing on the way from store to client shows as a mismatch.
    static std::int64_t make() { return (std::int64_t{1} << 32) + 5; }
};
// Used by FakeNoteStore and by the operations() table alike, so the values a call sends and the
// values the store answers come from the same builders.
template <class R>
R sample() {
    return Sample<R>::make();
}

// A note store that records each call with its arguments and answers a
// sample value of the operation's result kind.
class FakeNoteStore final : public EDAMNoteStore {
public:
    // Every override follows one pattern: record() first, which runs fail before any state
    // changes, then answer() with a fresh sample of the declared result type. The two void
    // operations, untagAll and emailNote, stop after record() and leave answered as "none".
    std::shared_ptr<EDAMSyncState> getSyncState(const std::optional<std::string>& authenticationToken) override {
        record("getSyncState", describeAll(authenticationToken));
        return answer<std::shared_ptr<EDAMSyncState>>();
    }
    std::shared_ptr<EDAMSyncChunk> getSyncChunk(const std::optional<std::string>& authenticationToken,
                                                std::int32_t afterUSN, std::int32_t maxEntries,
                                                bool fullSyncOnly) override {
        record("getSyncChunk", describeAll(authenticationToken, afterUSN, maxEntries, fullSyncOnly));
        return answer<std::shared_ptr<EDAMSyncChunk>>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMNotebook>>> listNotebooks(
        const std::optional<std::string>& authenticationToken) override {
        record("listNotebooks", describeAll(authenticationToken));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMNotebook>>>>();
    }
    std::shared_ptr<EDAMNotebook> getNotebook(const std::optional<std::string>& authenticationToken,
                                              const std::optional<std::string>& guid) override {
        // The recorded text lists the arguments in parameter order, matching the order the table's
        // arguments lambda passes them to describeAll.
        record("getNotebook", describeAll(authenticationToken, guid));
        return answer<std::shared_ptr<EDAMNotebook>>();
    }
    std::shared_ptr<EDAMNotebook> getDefaultNotebook(const std::optional<std::string>& authenticationToken) override {
        record("getDefaultNotebook", describeAll(authenticationToken));
        return answer<std::shared_ptr<EDAMNotebook>>();
    }
    std::shared_ptr<EDAMNotebook> createNotebook(const std::optional<std::string>& authenticationToken,
                                                 const std::shared_ptr<EDAMNotebook>& notebook) override {
        record("createNotebook", describeAll(authenticationToken, notebook));
        return answer<std::shared_ptr<EDAMNotebook>>();
    }
    std::int32_t updateNotebook(const std::optional<std::string>& authenticationToken,
                                const std::shared_ptr<EDAMNotebook>& notebook) override {
        record("updateNotebook", describeAll(authenticationToken, notebook));
        return answer<std::int32_t>();
    }
    std::int32_t expungeNotebook(const std::optional<std::string>& authenticationToken,
                                 const std::optional<std::string>& guid) override {
        record("expungeNotebook", describeAll(authenticationToken, guid));
        return answer<std::int32_t>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMTag>>> listTags(
        const std::optional<std::string>& authenticationToken) override {
        record("listTags", describeAll(authenticationToken));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMTag>>>>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMTag>>> listTagsByNotebook(
        const std::optional<std::string>& authenticationToken,
        const std::optional<std::string>& notebookGuid) override {
        record("listTagsByNotebook", describeAll(authenticationToken, notebookGuid));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMTag>>>>();
    }
    std::shared_ptr<EDAMTag> getTag(const std::optional<std::string>& authenticationToken,
                                    const std::optional<std::string>& guid) override {
        record("getTag", describeAll(authenticationToken, guid));
        return answer<std::shared_ptr<EDAMTag>>();
    }
    std::shared_ptr<EDAMTag> createTag(const std::optional<std::string>& authenticationToken,
                                       const std::shared_ptr<EDAMTag>& tag) override {
        record("createTag", describeAll(authenticationToken, tag));
        return answer<std::shared_ptr<EDAMTag>>();
    }
    std::int32_t updateTag(const std::optional<std::string>& authenticationToken,
                           const std::shared_ptr<EDAMTag>& tag) override {
        record("updateTag", describeAll(authenticationToken, tag));
        return answer<std::int32_t>();
    }
    void untagAll(const std::optional<std::string>& authenticationToken,
                  const std::optional<std::string>& guid) override {
        record("untagAll", describeAll(authenticationToken, guid));
    }
    std::int32_t expungeTag(const std::optional<std::string>& authenticationToken,
                            const std::optional<std::string>& guid) override {
        record("expungeTag", describeAll(authenticationToken, guid));
        return answer<std::int32_t>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMSavedSearch>>> listSearches(
        const std::optional<std::string>& authenticationToken) override {
        record("listSearches", describeAll(authenticationToken));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMSavedSearch>>>>();
    }
    std::shared_ptr<EDAMSavedSearch> getSearch(const std::optional<std::string>& authenticationToken,
                                               const std::optional<std::string>& guid) override {
        record("getSearch", describeAll(authenticationToken, guid));
        return answer<std::shared_ptr<EDAMSavedSearch>>();
    }
    std::shared_ptr<EDAMSavedSearch> createSearch(const std::optional<std::string>& authenticationToken,
                                                  const std::shared_ptr<EDAMSavedSearch>& search) override {
        record("createSearch", describeAll(authenticationToken, search));
        return answer<std::shared_ptr<EDAMSavedSearch>>();
    }
    std::int32_t updateSearch(const std::optional<std::string>& authenticationToken,
                              const std::shared_ptr<EDAMSavedSearch>& search) override {
        record("updateSearch", describeAll(authenticationToken, search));
        return answer<std::int32_t>();
    }
    std::int32_t expungeSearch(const std::optional<std::string>& authenticationToken,
                               const std::optional<std::string>& guid) override {
        record("expungeSearch", describeAll(authenticationToken, guid));
        return answer<std::int32_t>();
    }
    std::shared_ptr<EDAMNoteList> findNotes(const std::optional<std::string>& authenticationToken,
                                            const std::shared_ptr<EDAMNoteFilter>& filter, std::int32_t offset,
                                            std::int32_t maxNotes) override {
        record("findNotes", describeAll(authenticationToken, filter, offset, maxNotes));
        return answer<std::shared_ptr<EDAMNoteList>>();
    }
    std::shared_ptr<EDAMNoteCollectionCounts> findNoteCounts(const std::optional<std::string>& authenticationToken,
                                                             const std::shared_ptr<EDAMNoteFilter>& filter,
                                                             bool withTrash) override {
        record("findNoteCounts", describeAll(authenticationToken, filter, withTrash));
        return answer<std::shared_ptr<EDAMNoteCollectionCounts>>();
    }
    std::shared_ptr<EDAMNote> getNote(const std::optional<std::string>& authenticationToken,
                                      const std::optional<std::string>& guid, bool withContent, bool withResourcesData,
                                      bool withResourcesRecognition, bool withResourcesAlternateData) override {
        record("getNote", describeAll(authenticationToken, guid, withContent, withResourcesData,
                                      withResourcesRecognition, withResourcesAlternateData));
        return answer<std::shared_ptr<EDAMNote>>();
    }
    std::optional<std::string> getNoteContent(const std::optional<std::string>& authenticationToken,
                                              const std::optional<std::string>& guid) override {
        record("getNoteContent", describeAll(authenticationToken, guid));
        return answer<std::optional<std::string>>();
    }
    std::optional<std::string> getNoteSearchText(const std::optional<std::string>& authenticationToken,
                                                 const std::optional<std::string>& guid) override {
        record("getNoteSearchText", describeAll(authenticationToken, guid));
        return answer<std::optional<std::string>>();
    }
    std::optional<std::vector<std::string>> getNoteTagNames(const std::optional<std::string>& authenticationToken,
                                                            const std::optional<std::string>& guid) override {
        record("getNoteTagNames", describeAll(authenticationToken, guid));
        return answer<std::optional<std::vector<std::string>>>();
    }
    std::shared_ptr<EDAMNote> createNote(const std::optional<std::string>& authenticationToken,
                                         const std::shared_ptr<EDAMNote>& note) override {
        record("createNote", describeAll(authenticationToken, note));
        return answer<std::shared_ptr<EDAMNote>>();
    }
    std::shared_ptr<EDAMNote> updateNote(const std::optional<std::string>& authenticationToken,
                                         const std::shared_ptr<EDAMNote>& note) override {
        record("updateNote", describeAll(authenticationToken, note));
        return answer<std::shared_ptr<EDAMNote>>();
    }
    std::int32_t deleteNote(const std::optional<std::string>& authenticationToken,
                            const std::optional<std::string>& guid) override {
        record("deleteNote", describeAll(authenticationToken, guid));
        return answer<std::int32_t>();
    }
    std::int32_t expungeNote(const std::optional<std::string>& authenticationToken,
                             const std::optional<std::string>& guid) override {
        record("expungeNote", describeAll(authenticationToken, guid));
        return answer<std::int32_t>();
    }
    std::int32_t expungeNotes(const std::optional<std::string>& authenticationToken,
                              const std::optional<std::vector<std::string>>& noteGuids) override {
        record("expungeNotes", describeAll(authenticationToken, noteGuids));
        return answer<std::int32_t>();
    }
    std::int32_t expungeInactiveNotes(const std::optional<std::string>& authenticationToken) override {
        record("expungeInactiveNotes", describeAll(authenticationToken));
        return answer<std::int32_t>();
    }
    std::shared_ptr<EDAMNote> copyNote(const std::optional<std::string>& authenticationToken,
                                       const std::optional<std::string>& noteGuid,
                                       const std::optional<std::string>& toNotebookGuid) override {
        record("copyNote", describeAll(authenticationToken, noteGuid, toNotebookGuid));
        return answer<std::shared_ptr<EDAMNote>>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMNoteVersionId>>> listNoteVersions(
        const std::optional<std::string>& authenticationToken, const std::optional<std::string>& noteGuid) override {
        record("listNoteVersions", describeAll(authenticationToken, noteGuid));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMNoteVersionId>>>>();
    }
    std::shared_ptr<EDAMNote> getNoteVersion(const std::optional<std::string>& authenticationToken,
                                             const std::optional<std::string>& noteGuid, std::int32_t updateSequenceNum,
                                             bool withResourcesData, bool withResourcesRecognition,
                                             bool withResourcesAlternateData) override {
        record("getNoteVersion", describeAll(authenticationToken, noteGuid, updateSequenceNum, withResourcesData,
                                             withResourcesRecognition, withResourcesAlternateData));
        return answer<std::shared_ptr<EDAMNote>>();
    }
    std::shared_ptr<EDAMResource> getResource(const std::optional<std::string>& authenticationToken,
                                              const std::optional<std::string>& guid, bool withData,
                                              bool withRecognition, bool withAttributes,
                                              bool withAlternateData) override {
        record("getResource",
               describeAll(authenticationToken, guid, withData, withRecognition, withAttributes, withAlternateData));
        return answer<std::shared_ptr<EDAMResource>>();
    }
    std::int32_t updateResource(const std::optional<std::string>& authenticationToken,
                                const std::shared_ptr<EDAMResource>& resource) override {
        record("updateResource", describeAll(authenticationToken, resource));
        return answer<std::int32_t>();
    }
    std::optional<platform::Data> getResourceData(const std::optional<std::string>& authenticationToken,
                                                  const std::optional<std::string>& guid) override {
        record("getResourceData", describeAll(authenticationToken, guid));
        return answer<std::optional<platform::Data>>();
    }
    std::shared_ptr<EDAMResource> getResourceByHash(const std::optional<std::string>& authenticationToken,
                                                    const std::optional<std::string>& noteGuid,
                                                    const std::optional<platform::Data>& contentHash, bool withData,
                                                    bool withRecognition, bool withAlternateData) override {
        record("getResourceByHash",
               describeAll(authenticationToken, noteGuid, contentHash, withData, withRecognition, withAlternateData));
        return answer<std::shared_ptr<EDAMResource>>();
    }
    std::optional<platform::Data> getResourceRecognition(const std::optional<std::string>& authenticationToken,
                                                         const std::optional<std::string>& guid) override {
        record("getResourceRecognition", describeAll(authenticationToken, guid));
        return answer<std::optional<platform::Data>>();
    }
    std::optional<platform::Data> getResourceAlternateData(const std::optional<std::string>& authenticationToken,
                                                           const std::optional<std::string>& guid) override {
        record("getResourceAlternateData", describeAll(authenticationToken, guid));
        return answer<std::optional<platform::Data>>();
    }
    std::shared_ptr<EDAMResourceAttributes> getResourceAttributes(const std::optional<std::string>& authenticationToken,
                                                                  const std::optional<std::string>& guid) override {
        record("getResourceAttributes", describeAll(authenticationToken, guid));
        return answer<std::shared_ptr<EDAMResourceAttributes>>();
    }
    // The only 64-bit result; its sample is the value above 32 bits, which the processor and HTTPS
    // tests look for.
    std::int64_t getAccountSize(const std::optional<std::string>& authenticationToken) override {
        record("getAccountSize", describeAll(authenticationToken));
        return answer<std::int64_t>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMAd>>> getAds(
        const std::optional<std::string>& authenticationToken,
        const std::shared_ptr<EDAMAdParameters>& adParameters) override {
        record("getAds", describeAll(authenticationToken, adParameters));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMAd>>>>();
    }
    std::shared_ptr<EDAMAd> getRandomAd(const std::optional<std::string>& authenticationToken,
                                        const std::shared_ptr<EDAMAdParameters>& adParameters) override {
        record("getRandomAd", describeAll(authenticationToken, adParameters));
        return answer<std::shared_ptr<EDAMAd>>();
    }
    // Takes no authentication token, so its recorded text starts with the user id.
    std::shared_ptr<EDAMNotebook> getPublicNotebook(std::int32_t userId,
                                                    const std::optional<std::string>& publicUri) override {
        record("getPublicNotebook", describeAll(userId, publicUri));
        return answer<std::shared_ptr<EDAMNotebook>>();
    }
    std::shared_ptr<EDAMSharedNotebook> createSharedNotebook(
        const std::optional<std::string>& authenticationToken,
        const std::shared_ptr<EDAMSharedNotebook>& sharedNotebook) override {
        record("createSharedNotebook", describeAll(authenticationToken, sharedNotebook));
        return answer<std::shared_ptr<EDAMSharedNotebook>>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMSharedNotebook>>> listSharedNotebooks(
        const std::optional<std::string>& authenticationToken) override {
        record("listSharedNotebooks", describeAll(authenticationToken));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMSharedNotebook>>>>();
    }
    std::int32_t expungeSharedNotebooks(const std::optional<std::string>& authenticationToken,
                                        const std::optional<std::vector<std::int64_t>>& sharedNotebookIds) override {
        record("expungeSharedNotebooks", describeAll(authenticationToken, sharedNotebookIds));
        return answer<std::int32_t>();
    }
    std::shared_ptr<EDAMLinkedNotebook> createLinkedNotebook(
        const std::optional<std::string>& authenticationToken,
        const std::shared_ptr<EDAMLinkedNotebook>& linkedNotebook) override {
        record("createLinkedNotebook", describeAll(authenticationToken, linkedNotebook));
        return answer<std::shared_ptr<EDAMLinkedNotebook>>();
    }
    std::shared_ptr<EDAMLinkedNotebook> updateLinkedNotebook(
        const std::optional<std::string>& authenticationToken,
        const std::shared_ptr<EDAMLinkedNotebook>& linkedNotebook) override {
        record("updateLinkedNotebook", describeAll(authenticationToken, linkedNotebook));
        return answer<std::shared_ptr<EDAMLinkedNotebook>>();
    }
    std::optional<std::vector<std::shared_ptr<EDAMLinkedNotebook>>> listLinkedNotebooks(
        const std::optional<std::string>& authenticationToken) override {
        record("listLinkedNotebooks", describeAll(authenticationToken));
        return answer<std::optional<std::vector<std::shared_ptr<EDAMLinkedNotebook>>>>();
    }
    std::int32_t expungeLinkedNotebook(const std::optional<std::string>& authenticationToken,
                                       std::int64_t linkedNotebookId) override {
        record("expungeLinkedNotebook", describeAll(authenticationToken, linkedNotebookId));
        return answer<std::int32_t>();
    }
    // The share key comes before the token here, and the table passes them in that same order.
    std::shared_ptr<EDAMAuthenticationResult> authenticateToSharedNotebook(
        const std::optional<std::string>& shareKey, const std::optional<std::string>& authenticationToken) override {
        record("authenticateToSharedNotebook", describeAll(shareKey, authenticationToken));
        return answer<std::shared_ptr<EDAMAuthenticationResult>>();
    }
    std::shared_ptr<EDAMSharedNotebook> getSharedNotebookByAuth(
        const std::optional<std::string>& authenticationToken) override {
        record("getSharedNotebookByAuth", describeAll(authenticationToken));
        return answer<std::shared_ptr<EDAMSharedNotebook>>();
    }
    void emailNote(const std::optional<std::string>& authenticationToken,
                   const std::shared_ptr<EDAMNoteEmailParameters>& parameters) override {
        record("emailNote", describeAll(authenticationToken, parameters));
    }

    // Text of the last call only: its name, its describeAll argument text, and the describe text
    // of what it returned. Each call overwrites all three, so tests read them right after the call
    // they check.
    std::string called, arguments, answered;
    // Runs at the very start of record(), so when it throws, called, arguments and answered keep
    // the previous call's values and no sample is built.
    std::function<void()> fail;  // set: every operation throws through it

private:
    // Resets answered to "none" on every call, so a void operation never shows the previous call's
    // answer.
    void record(const char* name, std::string args) {
        if (fail) fail();
        called = name;
        arguments = std::move(args);
        answered = "none";
    }
    // Describes the very value it returns, so a test can compare the client's described result
    // with what the store handed the processor.
    template <class R>
    R answer() {
        R value = sample<R>();
        answered = describe(value);
        return value;
    }
};

// One table row per store operation. The test that scripts replies by hand reads the field layout
// from resultType; the first test compares the text from arguments with what FakeNoteStore
// recorded, and compares what call returns with the store's answered text.
struct Operation {
    const char* name;
    const RecordType& (*resultType)();
    // Must pass the same literals and samples as call, since the comparison is by text and any
    // difference in values fails the row.
    std::function<std::string()> arguments;
    // Returns the describe text of the client's result, or "none" for the operations that return
    // nothing.
    std::function<std::string(EDAMNoteStoreClient&)> call;
};

// Built once on first use and shared by every test. The values are chosen so loss on the way
// shows: -7 for each 32-bit number so sign or width errors change the text, true for each flag,
// names such as "s-guid" spelling out the parameter they fill, and 1 << 40 for 64-bit ids.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table{
        {"getSyncState", &EDAMGetSyncState_result::staticRecordType, [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getSyncState(std::string("T"))); }},
        {"getSyncChunk", &EDAMGetSyncChunk_result::staticRecordType,
         [] { return describeAll(std::string("T"), -7, -7, true); },
         [](EDAMNoteStoreClient& c) { return describe(c.getSyncChunk(std::string("T"), -7, -7, true)); }},
        {"listNotebooks", &EDAMListNotebooks_result::staticRecordType, [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.listNotebooks(std::string("T"))); }},
        {"getNotebook", &EDAMGetNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getNotebook(std::string("T"), std::string("s-guid"))); }},
        {"getDefaultNotebook", &EDAMGetDefaultNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getDefaultNotebook(std::string("T"))); }},
        {"createNotebook", &EDAMCreateNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNotebook>>()); },
         [](EDAMNoteStoreClient& c) {
             // The sample is built inside the lambda, so it is a different object from the one the
             // arguments lambda describes, yet both give the same text.
             return describe(c.createNotebook(std::string("T"), sample<std::shared_ptr<EDAMNotebook>>()));
         }},
        {"updateNotebook", &EDAMUpdateNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNotebook>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateNotebook(std::string("T"), sample<std::shared_ptr<EDAMNotebook>>()));
         }},
        {"expungeNotebook", &EDAMExpungeNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.expungeNotebook(std::string("T"), std::string("s-guid"))); }},
        {"listTags", &EDAMListTags_result::staticRecordType, [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.listTags(std::string("T"))); }},
        {"listTagsByNotebook", &EDAMListTagsByNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-notebookGuid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.listTagsByNotebook(std::string("T"), std::string("s-notebookGuid")));
         }},
        {"getTag", &EDAMGetTag_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getTag(std::string("T"), std::string("s-guid"))); }},
        {"createTag", &EDAMCreateTag_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMTag>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.createTag(std::string("T"), sample<std::shared_ptr<EDAMTag>>()));
         }},
        {"updateTag", &EDAMUpdateTag_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMTag>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateTag(std::string("T"), sample<std::shared_ptr<EDAMTag>>()));
         }},
        {"untagAll", &EDAMUntagAll_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) {
             // untagAll returns nothing; the comma operator makes the call and then yields "none",
             // the text FakeNoteStore leaves in answered for void operations.
             return (c.untagAll(std::string("T"), std::string("s-guid")), std::string("none"));
         }},
        {"expungeTag", &EDAMExpungeTag_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.expungeTag(std::string("T"), std::string("s-guid"))); }},
        {"listSearches", &EDAMListSearches_result::staticRecordType, [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.listSearches(std::string("T"))); }},
        {"getSearch", &EDAMGetSearch_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getSearch(std::string("T"), std::string("s-guid"))); }},
        {"createSearch", &EDAMCreateSearch_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMSavedSearch>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.createSearch(std::string("T"), sample<std::shared_ptr<EDAMSavedSearch>>()));
         }},
        {"updateSearch", &EDAMUpdateSearch_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMSavedSearch>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateSearch(std::string("T"), sample<std::shared_ptr<EDAMSavedSearch>>()));
         }},
        {"expungeSearch", &EDAMExpungeSearch_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.expungeSearch(std::string("T"), std::string("s-guid"))); }},
        {"findNotes", &EDAMFindNotes_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNoteFilter>>(), -7, -7); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.findNotes(std::string("T"), sample<std::shared_ptr<EDAMNoteFilter>>(), -7, -7));
         }},
        {"findNoteCounts", &EDAMFindNoteCounts_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNoteFilter>>(), true); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.findNoteCounts(std::string("T"), sample<std::shared_ptr<EDAMNoteFilter>>(), true));
         }},
        {"getNote", &EDAMGetNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid"), true, true, true, true); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getNote(std::string("T"), std::string("s-guid"), true, true, true, true));
         }},
        {"getNoteContent", &EDAMGetNoteContent_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getNoteContent(std::string("T"), std::string("s-guid"))); }},
        {"getNoteSearchText", &EDAMGetNoteSearchText_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getNoteSearchText(std::string("T"), std::string("s-guid"))); }},
        {"getNoteTagNames", &EDAMGetNoteTagNames_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getNoteTagNames(std::string("T"), std::string("s-guid"))); }},
        {"createNote", &EDAMCreateNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNote>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.createNote(std::string("T"), sample<std::shared_ptr<EDAMNote>>()));
         }},
        {"updateNote", &EDAMUpdateNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNote>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateNote(std::string("T"), sample<std::shared_ptr<EDAMNote>>()));
         }},
        {"deleteNote", &EDAMDeleteNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.deleteNote(std::string("T"), std::string("s-guid"))); }},
        {"expungeNote", &EDAMExpungeNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.expungeNote(std::string("T"), std::string("s-guid"))); }},
        {"expungeNotes", &EDAMExpungeNotes_result::staticRecordType,
         [] {
             // Two names, so both the length and the order of the list are carried; the call
             // lambda below passes the same literal.
             return describeAll(std::string("T"), std::vector<std::string>{"g1", "g2"});
         },
         [](EDAMNoteStoreClient& c) {
             return describe(c.expungeNotes(std::string("T"), std::vector<std::string>{"g1", "g2"}));
         }},
        {"expungeInactiveNotes", &EDAMExpungeInactiveNotes_result::staticRecordType,
         [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.expungeInactiveNotes(std::string("T"))); }},
        {"copyNote", &EDAMCopyNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-noteGuid"), std::string("s-toNotebookGuid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.copyNote(std::string("T"), std::string("s-noteGuid"), std::string("s-toNotebookGuid")));
         }},
        {"listNoteVersions", &EDAMListNoteVersions_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-noteGuid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.listNoteVersions(std::string("T"), std::string("s-noteGuid")));
         }},
        {"getNoteVersion", &EDAMGetNoteVersion_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-noteGuid"), -7, true, true, true); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getNoteVersion(std::string("T"), std::string("s-noteGuid"), -7, true, true, true));
         }},
        {"getResource", &EDAMGetResource_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid"), true, true, true, true); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getResource(std::string("T"), std::string("s-guid"), true, true, true, true));
         }},
        {"updateResource", &EDAMUpdateResource_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMResource>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateResource(std::string("T"), sample<std::shared_ptr<EDAMResource>>()));
         }},
        {"getResourceData", &EDAMGetResourceData_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getResourceData(std::string("T"), std::string("s-guid"))); }},
        {"getResourceByHash", &EDAMGetResourceByHash_result::staticRecordType,
         [] {
             return describeAll(std::string("T"), std::string("s-noteGuid"), platform::Data{0, 0xFF}, true, true, true);
         },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getResourceByHash(std::string("T"), std::string("s-noteGuid"), platform::Data{0, 0xFF},
                                                 true, true, true));
         }},
        {"getResourceRecognition", &EDAMGetResourceRecognition_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getResourceRecognition(std::string("T"), std::string("s-guid")));
         }},
        {"getResourceAlternateData", &EDAMGetResourceAlternateData_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getResourceAlternateData(std::string("T"), std::string("s-guid")));
         }},
        {"getResourceAttributes", &EDAMGetResourceAttributes_result::staticRecordType,
         [] { return describeAll(std::string("T"), std::string("s-guid")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getResourceAttributes(std::string("T"), std::string("s-guid")));
         }},
        {"getAccountSize", &EDAMGetAccountSize_result::staticRecordType, [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getAccountSize(std::string("T"))); }},
        {"getAds", &EDAMGetAds_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMAdParameters>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getAds(std::string("T"), sample<std::shared_ptr<EDAMAdParameters>>()));
         }},
        {"getRandomAd", &EDAMGetRandomAd_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMAdParameters>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.getRandomAd(std::string("T"), sample<std::shared_ptr<EDAMAdParameters>>()));
         }},
        {"getPublicNotebook", &EDAMGetPublicNotebook_result::staticRecordType,
         [] { return describeAll(-7, std::string("s-publicUri")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getPublicNotebook(-7, std::string("s-publicUri"))); }},
        {"createSharedNotebook", &EDAMCreateSharedNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMSharedNotebook>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.createSharedNotebook(std::string("T"), sample<std::shared_ptr<EDAMSharedNotebook>>()));
         }},
        {"listSharedNotebooks", &EDAMListSharedNotebooks_result::staticRecordType,
         [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.listSharedNotebooks(std::string("T"))); }},
        {"expungeSharedNotebooks", &EDAMExpungeSharedNotebooks_result::staticRecordType,
         [] {
             // 1 << 40 is 1099511627776, which needs more than 32 bits, so each element must
             // travel as a 64-bit number for the texts to match.
             return describeAll(std::string("T"), std::vector<std::int64_t>{1, std::int64_t{1} << 40});
         },
         [](EDAMNoteStoreClient& c) {
             return describe(
                 c.expungeSharedNotebooks(std::string("T"), std::vector<std::int64_t>{1, std::int64_t{1} << 40}));
         }},
        {"createLinkedNotebook", &EDAMCreateLinkedNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMLinkedNotebook>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.createLinkedNotebook(std::string("T"), sample<std::shared_ptr<EDAMLinkedNotebook>>()));
         }},
        {"updateLinkedNotebook", &EDAMUpdateLinkedNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMLinkedNotebook>>()); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.updateLinkedNotebook(std::string("T"), sample<std::shared_ptr<EDAMLinkedNotebook>>()));
         }},
        {"listLinkedNotebooks", &EDAMListLinkedNotebooks_result::staticRecordType,
         [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.listLinkedNotebooks(std::string("T"))); }},
        {"expungeLinkedNotebook", &EDAMExpungeLinkedNotebook_result::staticRecordType,
         [] { return describeAll(std::string("T"), (std::int64_t{1} << 40)); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.expungeLinkedNotebook(std::string("T"), (std::int64_t{1} << 40)));
         }},
        {"authenticateToSharedNotebook", &EDAMAuthenticateToSharedNotebook_result::staticRecordType,
         [] { return describeAll(std::string("s-shareKey"), std::string("T")); },
         [](EDAMNoteStoreClient& c) {
             return describe(c.authenticateToSharedNotebook(std::string("s-shareKey"), std::string("T")));
         }},
        {"getSharedNotebookByAuth", &EDAMGetSharedNotebookByAuth_result::staticRecordType,
         [] { return describeAll(std::string("T")); },
         [](EDAMNoteStoreClient& c) { return describe(c.getSharedNotebookByAuth(std::string("T"))); }},
        {"emailNote", &EDAMEmailNote_result::staticRecordType,
         [] { return describeAll(std::string("T"), sample<std::shared_ptr<EDAMNoteEmailParameters>>()); },
         [](EDAMNoteStoreClient& c) {
             // Like untagAll, a void call followed by "none" through the comma operator.
             return (c.emailNote(std::string("T"), sample<std::shared_ptr<EDAMNoteEmailParameters>>()),
                     std::string("none"));
         }},
    };
    return table;
}

// Wires the client to the processor in memory: client_ writes a call, the loopback hands it to
// processor_, processor_ calls store_, and the reply returns to client_. Members initialize in
// declaration order, so store_ exists before processor_ takes it, and processor_ exists before the
// loopback is built.
class NoteStoreTest : public test::PlatformTest {
protected:
    std::shared_ptr<FakeNoteStore> store_ = std::make_shared<FakeNoteStore>();
    std::shared_ptr<EDAMNoteStoreProcessor> processor_ = EDAMNoteStoreProcessor::initWithNoteStore(store_);
    // Declared before client_, so it is already constructed when test::loopbackProtocol receives
    // its address; tests then use it to read the last request and reply and to script the next
    // reply.
    std::shared_ptr<test::LoopbackTransport> transport_;
    std::shared_ptr<EDAMNoteStoreClient> client_ =
        EDAMNoteStoreClient::initWithProtocol(test::loopbackProtocol(processor_, &transport_));

    // A REPLY to `name` whose result struct holds exactly `fields`.
    void scriptReply(const Bytes& fields, const std::string& name) {
        // Message type 2 is REPLY in Thrift's numbering; the trailing zero closes the result
        // struct, so an empty fields gives a result with nothing set. Its sequence id of 99
        // differs from the 0 the client sends.
        transport_->scriptReply(test::message(name, 2, 99, fields + hex({0})));
    }
};

// Runs all table rows, in order, on one client: each call must reach the store under its own name
// with unchanged arguments, and the client must hand back exactly what the store answered.
TEST_F(NoteStoreTest, EveryOperationReachesTheStoreAndAnswers) {
    // The table has one row per FakeNoteStore override, 56 in all; adding or dropping a row
    // without the other changes this count.
    ASSERT_EQ(operations().size(), 56u);
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        // The store's last-call fields are compared right after the call, before the next row
        // overwrites them.
        std::string result = op.call(*client_);
        EXPECT_EQ(store_->called, op.name);
        EXPECT_EQ(store_->arguments, op.arguments());
        EXPECT_EQ(result, store_->answered);

        // The call message: CALL, sequence id 0, under the operation's name.
        test::MemoryProtocol sent(transport_->lastRequest());
        // Only the header of the request the client sent is read back; the arguments were already
        // checked through the store.
        std::string name;
        apache::thrift::protocol::TMessageType type;
        std::int32_t sequenceID = -1;
        sent.protocol->readMessageBegin(name, type, sequenceID);
        EXPECT_EQ(name, op.name);
        EXPECT_EQ(type, apache::thrift::protocol::T_CALL);
        // The client sends 0 as the sequence id on every call, not a growing count.
        EXPECT_EQ(sequenceID, 0);
    }
}

// Scripts replies by hand from each result struct's field list, so the client's reading of results
// is tested without the processor or the store.
TEST_F(NoteStoreTest, RepliesWithoutAResultAndDeclaredExceptions) {
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        const RecordType& type = op.resultType();
        // A field 0 listed first marks a result with a success value; hasSuccess is false for a
        // result without one.
        bool hasSuccess = type.fields[0].id == 0;

        // Nothing set, or a success as a double, which no result has (skipped).
        for (const Bytes& fields : {Bytes(), hex({0x04, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})}) {
            // The first round sends a result with nothing set; the second sends field 0 with a
            // type no result uses, which the client must skip and then treat as unset.
            scriptReply(fields, op.name);
            try {
                op.call(*client_);
                // Only a result without a success field may return normally here, since there is
                // no value to return.
                EXPECT_FALSE(hasSuccess) << "returned without a result";
            } catch (const TApplicationException& e) {
                EXPECT_TRUE(hasSuccess);
                EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
                // The message names the operation: a missing result from getNote reads "getNote
                // failed: unknown result".
                EXPECT_EQ(std::string(e.what()), std::string(op.name) + " failed: unknown result");
            }
        }

        // Each declared exception alone, then all of them: the lowest id wins.
        Bytes all;
        // Class name of the first exception field in the result's field order, the one expected
        // when all of them arrive together.
        std::string first;
        // Fields are taken in the order the result type lists them, so all grows one exception at
        // a time.
        for (const FieldDescriptor& f : type.fields) {
            // Field 0 is the success value, not an exception.
            if (f.id == 0) continue;
            // One field under f.id holding a default-made record of the exception's type; the id
            // is written as two bytes with a zero high byte, so this holds for ids up to 255.
            Bytes field = hex({0x0C, 0, f.id}) + test::written(*f.records->type().make());
            // Set only once, on the first exception field met.
            if (first.empty()) first = f.records->type().className;
            all += field;
            // Sends the field alone, then everything gathered so far; on the first exception field
            // the two replies are identical and both expect that field's class.
            for (const Bytes& reply : {field, all}) {
                scriptReply(reply, op.name);
                try {
                    op.call(*client_);
                    ADD_FAILURE() << "no exception for " << f.name;
                } catch (const NoteServiceException& e) {
                    // reply == field compares bytes, so from the second exception on the combined
                    // reply is told apart and expects first.
                    std::string expected = reply == field ? f.records->type().className : first;
                    EXPECT_EQ(e.recordType().className, expected) << f.name;
                }
            }
        }
        // A success beside an exception wins.
        if (hasSuccess && type.fields[0].kind == FieldKind::I32) {
            // Field 0 as a 32-bit zero followed by an empty record under id 1: the zero success
            // must be returned and the exception ignored, which also shows a zero counts as set.
            scriptReply(hex({0x08, 0, 0, 0, 0, 0, 0}) + hex({0x0C, 0, 1, 0}), op.name);
            // describe of an int32_t 0 is "0".
            EXPECT_EQ(op.call(*client_), "0");
        }
    }
}

// Reads back the argument bytes the client wrote, to check which fields it puts in a call.
TEST_F(NoteStoreTest, AbsentArgumentsAreLeftOutAndScalarsAlwaysSent) {
    auto fieldsOf = [&](const std::string& request) {
        // Skip the message header: 4-byte length, name, type, sequence id.
        test::MemoryProtocol in(request);
        std::string name;
        apache::thrift::protocol::TMessageType type;
        std::int32_t sequenceID;
        in.protocol->readMessageBegin(name, type, sequenceID);
        // available_read() is what remains after the header, so the substring runs from the
        // argument struct's first field to its closing stop byte.
        return request.substr(request.size() - in.buffer->available_read());
    };
    // A zero user id is still written, while the absent publicUri leaves no field: only field 1
    // appears.
    client_->getPublicNotebook(0, std::nullopt);
    EXPECT_EQ(fieldsOf(transport_->lastRequest()), hex({0x08, 0, 1, 0, 0, 0, 0, 0}));
    // The absent token is left out entirely, so the struct starts at field 2, the one-byte text
    // "t".
    client_->authenticateToSharedNotebook(std::nullopt, std::string("t"));
    EXPECT_EQ(fieldsOf(transport_->lastRequest()), hex({0x0B, 0, 2, 0, 0, 0, 1, 't', 0}));
    // An empty list is present, unlike an absent one: field 2 appears with zero elements.
    client_->expungeNotes(std::nullopt, std::vector<std::string>{});
    EXPECT_EQ(fieldsOf(transport_->lastRequest()), hex({0x0F, 0, 2, 0x0B, 0, 0, 0, 0, 0}));
    // With both arguments absent the struct is only its stop byte.
    client_->expungeNotes(std::nullopt, std::nullopt);
    EXPECT_EQ(fieldsOf(transport_->lastRequest()), hex({0}));
    // Zero, five and false are all written, as fields 2, 3 and 4; only the absent token is
    // dropped.
    client_->getSyncChunk(std::nullopt, 0, 5, false);
    EXPECT_EQ(fieldsOf(transport_->lastRequest()),
              hex({0x08, 0, 2, 0, 0, 0, 0, 0x08, 0, 3, 0, 0, 0, 5, 0x02, 0, 4, 0, 0}));
    // The processor read this last call back to the store as a null token, 0, 5 and false, which
    // describe shows as "0".
    EXPECT_EQ(store_->arguments, "null|0|5|0|");
}

// Feeds raw messages straight to the processor and checks the reply's type and sequence id,
// without the client.
TEST_F(NoteStoreTest, ProcessorEchoesSequenceIdsAndRejectsUnknownNames) {
    struct Case {
        std::string name;
        int type;
        std::int32_t sequenceID;
        int replyType;
    };
    // Message types follow Thrift's numbering: 1 CALL, 2 REPLY, 3 EXCEPTION, 4 ONEWAY. A known
    // name gets a REPLY whatever type it came in with, and the sequence ids 0, -1 and INT32_MAX
    // come back unchanged; an unknown, differently cased or empty name gets an EXCEPTION.
    const Case cases[] = {{"getAccountSize", 1, 0, 2},         {"getAccountSize", 4, -1, 2},
                          {"getAccountSize", 2, INT32_MAX, 2}, {"fooBar", 1, 7, 3},
                          {"GetSyncState", 1, 1, 3},           {"", 1, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.sequenceID));
        // Every case carries getAccountSize arguments, even under an unknown name, so the
        // processor must also cope with arguments it has no use for.
        EDAMgetAccountSize_args args;
        args.setAuthenticationToken(std::string("T"));
        // processCall is given the name, reply type and sequence id the reply is expected to
        // carry.
        test::MemoryProtocol reply =
            test::processCall(*processor_, test::message(c.name, c.type, c.sequenceID, test::written(args)), c.name,
                              c.replyType, c.sequenceID);
        // For reply type 3 the reply is checked as an unknown-method exception naming c.name.
        if (c.replyType == 3) {
            test::expectUnknownMethod(reply, c.name);
        } else {
            EDAMGetAccountSize_result result;
            result.read(*reply.protocol);
            // The store answered Sample<std::int64_t>, 4294967301, and the full 64-bit value came
            // through the processor.
            EXPECT_EQ(result.success(), (std::int64_t{1} << 32) + 5);
        }
    }
}

// Each exception an operation declares reaches the caller inside the reply,
// whole; one it does not declare passes out of the processor with nothing
// written.
TEST_F(NoteStoreTest, DeclaredExceptionsReachTheCallerInTheReply) {
    // Three declared exception kinds, each built with identifying values, so their descriptions
    // can be compared after the round trip.
    const std::shared_ptr<NoteServiceException> thrown[] = {
        EDAMNotFoundException::initWithIdentifierKey(std::string("Note.guid"), std::string("x")),
        EDAMUserException::initWithErrorCodeParameter(3, std::string("Note.title")),
        EDAMSystemException::initWithErrorCodeMessage(4, std::string("down")),
    };
    for (const auto& exception : thrown) {
        SCOPED_TRACE(exception->description());
        // The lambda holds its own shared_ptr to the exception, which keeps it alive for as long
        // as store_->fail keeps the lambda; each iteration replaces the previous one.
        store_->fail = [exception] { exception->raise(); };
        try {
            // getNote fails inside record(), before the store answers; the client must rethrow the
            // same class with the same description.
            client_->getNote(std::string("T"), std::string("x"), true, false, false, false);
            ADD_FAILURE() << "no exception";
        } catch (const NoteServiceException& e) {
            EXPECT_EQ(e.recordType().className, exception->recordType().className);
            EXPECT_EQ(e.description(), exception->description());
        }
        // The reply the processor wrote is a normal REPLY under the operation's name, not an
        // EXCEPTION message: the declared exception travels inside the result struct.
        test::MemoryProtocol reply(transport_->lastReply());
        std::string name;
        apache::thrift::protocol::TMessageType type;
        std::int32_t sequenceID = -1;
        reply.protocol->readMessageBegin(name, type, sequenceID);
        EXPECT_EQ(type, apache::thrift::protocol::T_REPLY);
        EXPECT_EQ(name, "getNote");
    }

    // Throws the exception by value rather than through raise(), from an operation that does not
    // declare it.
    store_->fail = [] {
        throw *EDAMNotFoundException::initWithIdentifierKey(std::string("Note.guid"), std::string("x"));
    };
    EDAMgetSyncState_args args;
    test::MemoryProtocol in(test::message("getSyncState", 1, 3, test::written(args))), out;
    // The processor lets the store's exception pass out of processOnInputProtocolOutputProtocol
    // with its own type.
    EXPECT_THROW(processor_->processOnInputProtocolOutputProtocol(*in.protocol, *out.protocol), EDAMNotFoundException);
    // No reply, not even a partial header, is written to the output.
    EXPECT_TRUE(out.bytes().empty());
}

// Void operations still get a reply, so the client reads an answer before returning.
TEST_F(NoteStoreTest, UntagAllAndEmailNoteReplyWithAnEmptyResult) {
    client_->untagAll(std::string("T"), std::string("tag"));
    // The reply ends with a lone stop byte, the close of an empty result struct.
    EXPECT_EQ(transport_->lastReply().substr(transport_->lastReply().size() - 1), hex({0}));
    // The whole reply is the untagAll REPLY with sequence id 0 and an empty result, nothing more.
    EXPECT_EQ(transport_->lastReply(), test::message("untagAll", 2, 0, hex({0})));
    // emailNote takes a default-made parameters record and must still reach the store.
    client_->emailNote(std::string("T"), std::make_shared<EDAMNoteEmailParameters>());
    EXPECT_EQ(store_->called, "emailNote");
}

// A list size of all ones, read as -1, must give an empty list rather than a failure: on the
// client for lists of records and of texts, and on the processor for arguments.
TEST_F(NoteStoreTest, NegativeListSizesInCallsReadAsEmptyLists) {
    // The result's field 0 holds a list of records sized -1 and no elements.
    scriptReply(hex({0x0F, 0, 0, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF}), "listNotebooks");
    auto notebooks = client_->listNotebooks(std::string("T"));
    ASSERT_TRUE(notebooks);
    EXPECT_TRUE(notebooks->empty());
    // The same size, with text elements.
    scriptReply(hex({0x0F, 0, 0, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF}), "getNoteTagNames");
    auto names = client_->getNoteTagNames(std::string("T"), std::string("guid"));
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());

    // The token "T" as field 1, field 2 a list of texts sized -1, then the closing stop byte.
    const Bytes args = hex({0x0B, 0, 1, 0, 0, 0, 1, 'T', 0x0F, 0, 2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0});
    test::MemoryProtocol reply =
        test::processCall(*processor_, test::message("expungeNotes", 1, 4, args), "expungeNotes", 2, 4);
    EXPECT_EQ(store_->called, "expungeNotes");
    // The store received an empty vector, which describes as "[]", not an absent one, which would
    // read "null".
    EXPECT_EQ(store_->arguments, describeAll(std::string("T"), std::vector<std::string>{}));
    EDAMExpungeNotes_result result;
    result.read(*reply.protocol);
    // The processor answered with its success set, carrying the store's zero.
    EXPECT_TRUE(result.successIsSet());
}

// The reply a processor wrote, expected to be an EXCEPTION message for
// (name, sequenceID); returns the application exception it carries.
TApplicationException exceptionReply(const Bytes& written, const std::string& name, std::int32_t sequenceID) {
    // Header checks are expectations, not assertions, so a wrong name or type is reported but the
    // exception is still read and returned.
    test::MemoryProtocol reply(written);
    std::string replyName;
    apache::thrift::protocol::TMessageType type;
    std::int32_t replySequenceID = 0;
    reply.protocol->readMessageBegin(replyName, type, replySequenceID);
    EXPECT_EQ(replyName, name);
    EXPECT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ(replySequenceID, sequenceID);
    // Reads the application exception struct that follows the header; its type tells the caller
    // why the message was rejected.
    TApplicationException exception;
    exception.read(reply.protocol.get());
    return exception;
}

// A length prefix of 2147483647 followed by only three bytes: reading it as given would need a
// buffer of nearly 2 GiB, so the size has to be refused without allocating it.
const Bytes kHugeText = hex({0x7F, 0xFF, 0xFF, 0xFF}) + "abc";

// Each case is an argument struct the processor must give up on: it throws a TException, peaks
// under 16 MiB, never calls the store, and still writes a PROTOCOL_ERROR reply under the call's
// name with sequence id 9.
TEST_F(NoteStoreTest, CallsWhoseArgumentsCannotBeReadAreAnswered) {
    struct Case {
        const char* what;
        const char* name;
        Bytes args;
    };
    // The two huge-text cases differ only in field id, putting the text once in a field getNote
    // reads and once in one it must skip, so both paths meet the same size check.
    const Case cases[] = {
        {"a text claiming 2 GiB", "getNote", hex({0x0B, 0, 2}) + kHugeText},
        {"a skipped text claiming 2 GiB", "getNote", hex({0x0B, 0, 9}) + kHugeText},
        {"a negative list size inside a record", "createNote",
         hex({0x0C, 0, 2, 0x0F, 0, 15, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        {"a field type outside the protocol", "getNote", hex({0x80, 0})},
        {"a skipped list overflowing its size check", "getNote", hex({0x0F, 0x7F, 0x7F, 0x0B, 0x40, 0, 0, 0, 0})},
        {"arguments cut short", "getNote", hex({0x0B, 0, 1, 0, 0, 0, 5, 'a'})},
        // A note of a million empty resources: a byte each on the wire, a
        // record each in memory.
        {"a note of a million empty resources", "createNote",
         hex({0x0C, 0, 2, 0x0F, 0, 13, 0x0C, 0x00, 0x10, 0x00, 0x00}) + Bytes(1 << 20, '\0') + hex({0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so a name left by an earlier step cannot hide whether this message
        // reached the store.
        store_->called.clear();
        // Sequence id 9 is what exceptionReply expects to see echoed.
        test::MemoryProtocol in(test::message(c.name, 1, 9, c.args)), out;
        // Metered from just before the call, so only what the processor allocates for this one
        // message counts.
        test::AllocationMeter meter;
        EXPECT_THROW(processor_->processOnInputProtocolOutputProtocol(*in.protocol, *out.protocol),
                     apache::thrift::TException);
        // 16 << 20 is 16 MiB; a million records at 16 bytes each would already reach it, so the
        // record count has to be bounded before the records are built.
        EXPECT_LT(meter.peakGrowth(), std::size_t{16} << 20);
        EXPECT_EQ(store_->called, "") << "the store was called";
        // The PROTOCOL_ERROR reply is already in out even though the processor also throws.
        EXPECT_EQ(exceptionReply(out.bytes(), c.name, 9).getType(), TApplicationException::PROTOCOL_ERROR);
    }
}

// Heads whose name cannot be read leave no name to address a reply to, so nothing is written and
// the size error is all the caller gets.
TEST_F(NoteStoreTest, HostileMessageHeadsCostNoMemory) {
    using apache::thrift::protocol::TProtocolException;
    // A name that claims 2 GiB, unversioned and versioned: nothing to answer.
    for (const Bytes& head : {kHugeText, hex({0x80, 0x01, 0, 0x01}) + kHugeText}) {
        // Each head is the whole input, so the claimed name length far exceeds the bytes present.
        test::MemoryProtocol in(head), out;
        test::AllocationMeter meter;
        try {
            processor_->processOnInputProtocolOutputProtocol(*in.protocol, *out.protocol);
            ADD_FAILURE();
        } catch (const TProtocolException& e) {
            // The error is SIZE_LIMIT rather than a plain end of data: the length is refused on
            // its size.
            EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
        }
        EXPECT_LT(meter.peakGrowth(), std::size_t{16} << 20);
        EXPECT_TRUE(out.bytes().empty());
    }
    // An unknown name whose arguments cannot be skipped is still answered.
    test::MemoryProtocol in(test::message("fooBar", 1, 5, hex({0x0B, 0, 1}) + kHugeText)), out;
    // Here the name is read, so the processor writes an UNKNOWN_METHOD reply with sequence id 5
    // and the protocol error from skipping the arguments still leaves the call.
    test::AllocationMeter meter;
    EXPECT_THROW(processor_->processOnInputProtocolOutputProtocol(*in.protocol, *out.protocol), TProtocolException);
    EXPECT_LT(meter.peakGrowth(), std::size_t{16} << 20);
    EXPECT_EQ(exceptionReply(out.bytes(), "fooBar", 5).getType(), TApplicationException::UNKNOWN_METHOD);
}

class NoteStoreHTTPSTest : public test::PlatformTest {
protected:
    // A client of the python3-thrift note store, over HTTPS on 127.0.0.1;
    // null when the server did not start.
    std::shared_ptr<EDAMNoteStoreClient> pythonStoreClient() {
        // A test certificate authority kept under the test home's tls directory, trusted before
        // any connection is made, signs the server certificate and key.
        ca_ = std::make_unique<test::TestCA>(home() / "tls");
        ca_->trust();
        server_ = std::make_unique<test::PythonServer>("notestore", ca_->server().certificateFile,
                                                       ca_->server().privateKeyFile);
        // A server that failed to start gives null, and the calling test stops at ASSERT_TRUE.
        if (!server_->started()) return nullptr;
        return EDAMNoteStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server_->url()));
    }

    // Held by the fixture so the authority and the server outlive every call a test makes.
    std::unique_ptr<test::TestCA> ca_;
    std::unique_ptr<test::PythonServer> server_;
};

// A large resource is held once beside the reply while it is read, handed
// over without a copy, and the reply's buffer is given back afterwards.
TEST_F(NoteStoreHTTPSTest, ALargeReplyIsHandedOverAndItsBufferGivenBack) {
    auto client = pythonStoreClient();
    ASSERT_TRUE(client);
    const std::string token = "S=s1:U=1:token";
    // A first call opens the connection before metering starts, so setting up the connection is
    // not counted against the large reply.
    EXPECT_TRUE(client->getResourceData(token, std::string("r")));  // the connection is up

    // 12 << 20 is 12 MiB, 12582912 bytes.
    constexpr std::size_t kSize = std::size_t{12} << 20;
    test::AllocationMeter meter;
    {
        // The guid names the size of body to send; the test expects exactly kSize bytes back.
        auto data = client->getResourceData(token, "bytes:" + std::to_string(kSize));
        ASSERT_TRUE(data);
        // kSize * 5 / 2 is 30 MiB: a 16 MiB reply buffer plus the 12 MiB value makes 28 MiB and
        // fits, while a third 12 MiB block would make 40 MiB.
        EXPECT_EQ(data->size(), kSize);
        // The reply buffer (grown to 16 MiB) and the value; a copy of the
        // value on its way out would be a third block.
        EXPECT_LT(meter.peakGrowth(), kSize * 5 / 2);
    }
    // Once data goes out of scope, under 1 MiB stays allocated from the metered span: the value is
    // freed and the reply buffer was released, not kept for a later call.
    EXPECT_LT(meter.heldGrowth(), std::size_t{1} << 20);
}

// The values checked here are those the Python note store is expected to serve for this token.
TEST_F(NoteStoreHTTPSTest, CallsAPythonThriftServer) {
    auto client = pythonStoreClient();
    ASSERT_TRUE(client);
    const std::string token = "S=s1:U=1:token";

    // Two notebooks, of which only the second, "nb-2", is the default.
    auto notebooks = client->listNotebooks(token);
    ASSERT_TRUE(notebooks);
    ASSERT_EQ(notebooks->size(), 2u);
    EXPECT_FALSE((*notebooks)[0]->defaultNotebook());
    EXPECT_TRUE((*notebooks)[1]->defaultNotebook());
    EXPECT_EQ((*notebooks)[1]->guid(), "nb-2");

    // 70000 bytes of 0xA5 is above 65535, so the body's length needs more than 16 bits; the same
    // data record is set as both data and recognition.
    auto data = std::make_shared<EDAMData>();
    data->setBody(platform::Data(70000, 0xA5));
    data->setSize(70000);
    auto resource = std::make_shared<EDAMResource>();
    resource->setData(data);
    resource->setRecognition(data);
    resource->setMime(std::string("image/jpeg"));
    auto note = std::make_shared<EDAMNote>();
    note->setTitle(std::string("Title"));
    note->setNotebookGuid((*notebooks)[1]->guid());
    note->setResources(std::vector<std::shared_ptr<EDAMResource>>{resource});
    // One tag name holds non-ASCII UTF-8 bytes, which must come back byte for byte.
    note->setTagNames(std::vector<std::string>{"video", "caf\xc3\xa9"});
    // The created note comes back with the server's guid and update sequence number, its tag names
    // unchanged, and the 70000-byte recognition body intact.
    auto created = client->createNote(token, note);
    ASSERT_TRUE(created && created->resources());
    EXPECT_EQ(created->guid(), "note-1");
    EXPECT_EQ(created->updateSequenceNum(), 42);
    EXPECT_EQ(created->tagNames(), note->tagNames());
    EXPECT_EQ((*created->resources())[0]->recognition()->body(), data->body());

    // An unknown guid raises the declared not-found exception on the client, not an application
    // exception.
    EXPECT_THROW(client->getNote(token, std::string("missing"), true, false, false, false), EDAMNotFoundException);
    EXPECT_EQ(client->getNote(token, std::string("note-1"), true, false, false, false)->content(), "<en-note/>");
    // The 64-bit size, 4294967301, survives the real wire as well.
    EXPECT_EQ(client->getAccountSize(token), (std::int64_t{1} << 32) + 5);
    EXPECT_NO_THROW(client->untagAll(token, std::string("tag")));
    // Resource data holds a zero byte and 0xFF, so it must arrive as raw bytes.
    EXPECT_EQ(client->getResourceData(token, std::string("r")),
              (platform::Data{0x00, 0xFF, ' ', 'b', 'y', 't', 'e', 's'}));
    // 1 << 40 in the id list again needs a 64-bit element; the server answers 3.
    EXPECT_EQ(client->expungeSharedNotebooks(token, std::vector<std::int64_t>{1, std::int64_t{1} << 40}), 3);
    // With no public URI the server answers the declared system exception.
    EXPECT_THROW(client->getPublicNotebook(0, std::nullopt), EDAMSystemException);
    try {
        // A token the server rejects gives the user exception, whose error code the test expects
        // to be 8.
        client->listNotebooks(std::string("wrong token"));
        ADD_FAILURE();
    } catch (const EDAMUserException& e) {
        EXPECT_EQ(e.errorCode(), 8);
    }
}

}  // namespace
}  // namespace clipora
