// Writing and reading a note with 10, 40 and 160 resources of 64 KiB
// through the binary protocol over a memory buffer: the note-service record
// engine beside the Thrift compiler's generated C++ for the same interface
// definition, in the same run.
#include <benchmark/benchmark.h>

#include <edam_types.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <memory>
#include <string>

#include "notes/types/EDAMTypes.h"

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

// Each resource body is 64 KiB (65,536 bytes); the throughput figures below count only these
// bodies, not titles, hashes or other fields.
constexpr std::size_t kResourceBytes = 64 * 1024;

// Fills the body with a linear congruential step and keeps the top byte of each state; the same
// index always gives the same bytes, so both note builders carry identical bodies.
std::string resourceBytes(int index) {
    std::string bytes(kResourceBytes, '\0');
    std::uint32_t seed = 2166136261u + static_cast<std::uint32_t>(index);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Built once per benchmark, outside the timing; child records are shared pointers, and the
// resource list is moved into the note.
std::shared_ptr<clipora::EDAMNote> ourNote(int resourceCount) {
    auto note = std::make_shared<clipora::EDAMNote>();
    note->setTitle(std::string("A note with images"));
    note->setContent(std::string("<?xml version=\"1.0\"?><en-note>Ten images follow.</en-note>"));
    note->setCreated(1338552000000);
    note->setNotebookGuid(std::string("0a1b2c3d-0000-4000-8000-000000000001"));
    note->setTagNames(std::vector<std::string>{"bench", "images"});
    std::vector<std::shared_ptr<clipora::EDAMResource>> resources;
    for (int i = 0; i < resourceCount; ++i) {
        std::string bytes = resourceBytes(i);
        auto data = std::make_shared<clipora::EDAMData>();
        data->setBody(clipora::platform::Data(bytes.begin(), bytes.end()));
        data->setSize(static_cast<std::int32_t>(bytes.size()));
        // Sixteen bytes, each the low byte of i: for i = 3, sixteen 0x03 bytes.
        data->setBodyHash(clipora::platform::Data(16, static_cast<std::uint8_t>(i)));
        auto attributes = std::make_shared<clipora::EDAMResourceAttributes>();
        attributes->setFileName("image" + std::to_string(i) + ".jpg");
        auto resource = std::make_shared<clipora::EDAMResource>();
        resource->setData(data);
        resource->setMime(std::string("image/jpeg"));
        resource->setAttributes(attributes);
        resources.push_back(resource);
    }
    note->setResources(std::move(resources));
    auto attributes = std::make_shared<clipora::EDAMNoteAttributes>();
    attributes->setSourceURL(std::string("https://example.invalid/video"));
    note->setAttributes(attributes);
    return note;
}

// Mirrors ourNote field for field with the generated types, so both sides encode the same values;
// the __set_ calls also mark each optional field as present, without which write would skip it.
oracle::Note compilerNote(int resourceCount) {
    oracle::Note note;
    note.__set_title("A note with images");
    note.__set_content("<?xml version=\"1.0\"?><en-note>Ten images follow.</en-note>");
    note.__set_created(1338552000000);
    note.__set_notebookGuid("0a1b2c3d-0000-4000-8000-000000000001");
    note.__set_tagNames({"bench", "images"});
    std::vector<oracle::Resource> resources;
    for (int i = 0; i < resourceCount; ++i) {
        oracle::Data data;
        data.__set_body(resourceBytes(i));
        data.__set_size(static_cast<std::int32_t>(kResourceBytes));
        data.__set_bodyHash(std::string(16, static_cast<char>(i)));
        oracle::ResourceAttributes attributes;
        attributes.__set_fileName("image" + std::to_string(i) + ".jpg");
        oracle::Resource resource;
        resource.__set_data(data);
        resource.__set_mime("image/jpeg");
        resource.__set_attributes(attributes);
        resources.push_back(resource);
    }
    // Resources are held by value here, so each Resource and its 64 KiB body are copied into the
    // note.
    note.__set_resources(resources);
    oracle::NoteAttributes attributes;
    attributes.__set_sourceURL("https://example.invalid/video");
    note.__set_attributes(attributes);
    return note;
}

struct Wire {
    // Starts with a 2 MiB (2,097,152-byte) buffer.
    Wire() : buffer(std::make_shared<TMemoryBuffer>(1 << 21)) {}
    // Wraps the caller's bytes in place rather than copying them, so the string must outlive the
    // Wire and stay unchanged while it is read.
    explicit Wire(std::string& bytes)
        : buffer(std::make_shared<TMemoryBuffer>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                                 static_cast<std::uint32_t>(bytes.size()))) {}
    std::shared_ptr<TMemoryBuffer> buffer;
    // Declared after buffer so that buffer is built first. The arguments set no string or
    // container limits and turn off strict read and write.
    TBinaryProtocol protocol{buffer, 0, 0, false, false};
};

// Both read benchmarks parse bytes written by the note-service engine, so they read identical
// input and rely on the two codecs sharing one wire format.
std::string serialized(int resourceCount) {
    Wire wire;
    ourNote(resourceCount)->write(wire.protocol);
    return wire.buffer->getBufferAsString();
}

void BM_NoteWrite_Ours(benchmark::State& state) {
    auto note = ourNote(static_cast<int>(state.range(0)));
    Wire wire;
    for (auto _ : state) {
        // Empties the buffer so each iteration writes the whole note from the start instead of
        // appending to the last one.
        wire.buffer->resetBuffer();
        note->write(wire.protocol);
        // Reading the byte count keeps the write from being optimised away.
        benchmark::DoNotOptimize(wire.buffer->available_read());
    }
    // For 10 resources this is 10 × 65,536 = 655,360 bytes per iteration; other fields are left
    // out of the count.
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kResourceBytes));
}

void BM_NoteWrite_ThriftCompiler(benchmark::State& state) {
    auto note = compilerNote(static_cast<int>(state.range(0)));
    Wire wire;
    for (auto _ : state) {
        wire.buffer->resetBuffer();
        // The generated write takes a protocol pointer rather than a reference.
        note.write(&wire.protocol);
        benchmark::DoNotOptimize(wire.buffer->available_read());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kResourceBytes));
}

void BM_NoteRead_Ours(benchmark::State& state) {
    std::string bytes = serialized(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh buffer each time: the runtime counts bytes read against its
        // maximum message size per buffer.
        Wire wire(bytes);
        // A new note each iteration, so every read fills an empty record.
        clipora::EDAMNote note;
        note.read(wire.protocol);
        benchmark::DoNotOptimize(note.resources());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kResourceBytes));
}

void BM_NoteRead_ThriftCompiler(benchmark::State& state) {
    std::string bytes = serialized(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh buffer each time: the runtime counts bytes read against its
        // maximum message size per buffer.
        Wire wire(bytes);
        oracle::Note note;
        note.read(&wire.protocol);
        benchmark::DoNotOptimize(note.resources);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kResourceBytes));
}

}  // namespace

// Each benchmark runs with 10, 40 and 160 resources, which it receives as state.range(0).
BENCHMARK(BM_NoteWrite_Ours)->Arg(10)->Arg(40)->Arg(160);
BENCHMARK(BM_NoteWrite_ThriftCompiler)->Arg(10)->Arg(40)->Arg(160);
BENCHMARK(BM_NoteRead_Ours)->Arg(10)->Arg(40)->Arg(160);
BENCHMARK(BM_NoteRead_ThriftCompiler)->Arg(10)->Arg(40)->Arg(160);

BENCHMARK_MAIN();
