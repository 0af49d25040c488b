// Parse and write of a reply shaped like an FQL video list and of a feed
// reply (the "_feed" cases), at 1, 4 and 16 times their default size of
// 1 MiB, with both JSON codecs (the social network's SNJSON into platform
// values, the sharing framework's JSONDecoder / JCSerializer into its own
// pooled collections) beside nlohmann::json and RapidJSON in the same run,
// and the social client's requests reading a reply (BM_Parse_FBRequest: the
// bytes checked as UTF-8, parsed into a document and classified), and
// SNJSON's writer from the values and from the document (BM_Write_SNJSON,
// BM_Write_SNJSONDocument); a platform dictionary built key by key to 62,500, 250,000 and
// 1,000,000 entries beside a std::map; and one object of 1,000, 4,000 and
// 16,000 keys through JSONDecoder (BM_Keys_JSONDecoder_*): ordinary keys,
// keys made to share a slot under a public hash, and those given twice.
//
//   bench_json                       every case at 1, 4 and 16 MiB
//   bench_json --sizes=1,4           only those multiples of the default
//   bench_json --no-memory           without measuring the documents
//
// Unless told otherwise, each case is repeated five times and the
// repetitions of all cases are run in a random interleaved order, every
// case after the same warm-up, so that no codec always meets the cache and
// heap state one particular other left behind; the medians are reported.
// Before the timed runs, each parser's document is measured in a child
// process of its own (heap in use after the parse less before it), printed
// as "memory" lines.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCSerializer.h"
#include "share/json/JCString.h"
#include "share/json/JSONDecoder.h"
#include "social/json/SNJsonParser.h"
#include "social/json/SNJsonWriter.h"
#include "social/sdk/FBRequest.h"

namespace {

// A deterministic reply of about `bytes` bytes: an array of video rows as the
// REST interface returns them for an FQL video query.
std::string makeVideoListReply(std::size_t bytes) {
    static const char* const kWords[] = {"holiday", "concert", "birthday", "surf", "caf\\u00e9",     "tour",
                                         "snow",    "launch",  "demo",     "cat",  "\\u65e5\\u672c", "run"};
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const auto words = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ' ';
            text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
        }
        return text;
    };
    std::string reply = "[";
    for (std::size_t row = 0; reply.size() < bytes; ++row) {
        if (row) reply += ',';
        const std::string id = std::to_string(10150000000000000ull + next() % 1000000000ull);
        const std::string owner = std::to_string(100000000 + next() % 900000000);
        reply += "{\"video_id\":\"" + id + "\"";
        reply += ",\"title\":\"" + words(3) + "\"";
        reply += ",\"description\":\"" + words(12) + "\\n\\\"" + words(2) + "\\\" #" + std::to_string(row) + "\"";
        reply += ",\"thumbnail_link\":\"http:\\/\\/vthumb.example.invalid\\/" + id + "_t.jpg\"";
        reply += ",\"src\":\"http:\\/\\/video.example.invalid\\/cfs\\/" + id + "_n.mp4?oh=" + owner + "&oe=4FD1\"";
        reply += ",\"src_hq\":" +
                 (row % 3 ? "\"http:\\/\\/video.example.invalid\\/cfs\\/" + id + "_hq.mp4\"" : std::string("\"\""));
        reply += ",\"owner\":" + owner;
        reply += ",\"updated_time\":" + std::to_string(1300000000 + next() % 40000000);
        reply += ",\"created_time\":" + std::to_string(1300000000 + next() % 40000000);
        reply += ",\"length\":" + std::to_string(next() % 600) + "." + std::to_string(next() % 100);
        reply += ",\"link\":\"http:\\/\\/www.example.invalid\\/video\\/video.php?v=" + id + "\"";
        reply += ",\"album_id\":null,\"embeddable\":" + std::string(row % 2 ? "true" : "false");
        reply += ",\"format\":[{\"width\":130,\"height\":73},{\"width\":480,\"height\":270}]}";
    }
    reply += "]";
    return reply;
}

// A deterministic feed reply of about `bytes` bytes, shaped like what the
// social client reads most: {"data":[post...],"paging":{...}}, each post a
// string id, its author, a short message, a type, two times, likes with 0-3
// people and a count, comments with 0-2 entries, a count and cursors, the
// posting application and the privacy; most strings 15 bytes or fewer.
std::string makeFeedReply(std::size_t bytes) {
    static const char* const kNames[] = {"Ann Lee",  "Bo Chan",   "Cy Park", "Di Ruiz", "Ed Moss",
                                         "Flo Kahn", "Gus Ortiz", "Hal Wu",  "Ivy Diaz", "Jo Kim"};
    static const char* const kMessages[] = {"nice!", "see you soon", "caf\u00e9 time", "lol", "great trip",
                                            "happy birthday", "\u2764", "on my way", "ok"};
    static const char* const kTypes[] = {"status", "photo", "link", "video"};
    std::uint64_t seed = 0xD1B54A32D192ED03ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const auto pick = [&next](const char* const* words, std::size_t count) { return words[next() % count]; };
    const auto person = [&] {
        return "{\"name\":\"" + std::string(pick(kNames, std::size(kNames))) + "\",\"id\":\"" +
               std::to_string(100000000 + next() % 900000000) + "\"}";
    };
    const auto time = [&] {
        return "\"2012-0" + std::to_string(1 + next() % 9) + "-1" + std::to_string(next() % 10) + "T1" +
               std::to_string(next() % 10) + ":2" + std::to_string(next() % 10) + ":0" + std::to_string(next() % 10) +
               "+0000\"";
    };
    std::string reply = "{\"data\":[";
    for (std::size_t post = 0; reply.size() < bytes; ++post) {
        if (post) reply += ',';
        const std::string owner = std::to_string(100000000 + next() % 900000000);
        reply += "{\"id\":\"" + owner + "_" + std::to_string(1000 + post) + "\"";
        reply += ",\"from\":" + person();
        reply += ",\"message\":\"" + std::string(pick(kMessages, std::size(kMessages))) + "\"";
        reply += ",\"type\":\"" + std::string(pick(kTypes, std::size(kTypes))) + "\"";
        reply += ",\"created_time\":" + time() + ",\"updated_time\":" + time();
        const std::size_t likes = next() % 4;
        reply += ",\"likes\":{\"data\":[";
        for (std::size_t i = 0; i < likes; ++i) reply += (i ? "," : "") + person();
        reply += "],\"count\":" + std::to_string(likes + next() % 20) + "}";
        const std::size_t comments = next() % 3;
        reply += ",\"comments\":{\"data\":[";
        for (std::size_t i = 0; i < comments; ++i) {
            reply += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(next() % 100000) + "\",\"from\":" +
                     person() + ",\"message\":\"" + pick(kMessages, std::size(kMessages)) +
                     "\",\"created_time\":" + time() + "}";
        }
        reply += "],\"count\":" + std::to_string(comments) + ",\"paging\":{\"cursors\":{\"after\":\"MTA" +
                 std::to_string(next() % 1000) + "\",\"before\":\"MQ" + std::to_string(next() % 1000) + "\"}}}";
        reply += ",\"application\":{\"name\":\"Mobile\",\"id\":\"2915120374\"}";
        reply += ",\"privacy\":{\"value\":\"" + std::string(next() % 2 ? "EVERYONE" : "ALL_FRIENDS") + "\"}}";
    }
    reply += "],\"paging\":{\"previous\":\"https:\\/\\/graph.example.invalid\\/me\\/home?since=1\","
             "\"next\":\"https:\\/\\/graph.example.invalid\\/me\\/home?until=2\"}}";
    return reply;
}

constexpr std::size_t kDefaultBytes = std::size_t{1} << 20;

// The two documents every codec reads and writes.
enum Document : std::int64_t { kVideoList = 0, kFeed = 1 };

// The reply at `times` the default size (made once per size and document).
const std::string& reply(std::int64_t times, std::int64_t document = kVideoList) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::string> replies;
    auto& text = replies[{times, document}];
    const std::size_t bytes = kDefaultBytes * static_cast<std::size_t>(times);
    if (text.empty()) text = document == kFeed ? makeFeedReply(bytes) : makeVideoListReply(bytes);
    return text;
}


void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_Parse_SNJSON(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    clipora::SNJsonParser parser;
    for (auto _ : state) {
        auto value = parser.objectWithString(text);
        if (!value) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    setBytes(state, text.size());
}

void BM_Parse_SNJSONDocument(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    clipora::SNJsonParser parser;
    for (auto _ : state) {
        auto parsed = parser.objectDocumentWithString(text);
        if (!parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state, text.size());
}

// What a request does with the reply's bytes before its delegate reads them.
void BM_Parse_FBRequest(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    const clipora::platform::Data bytes(text.begin(), text.end());
    const auto request = clipora::FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
        {}, "GET", {}, "https://graph.example.invalid/me");
    for (auto _ : state) {
        std::optional<clipora::platform::Error> error;
        auto parsed = request->parseJsonResponseError(bytes, &error);
        if (!parsed || error) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state, text.size());
}

void BM_Parse_JSONDecoder(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    clipora::JSONDecoder decoder;
    for (auto _ : state) {
        auto object = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
        if (!object) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(object);
    }
    setBytes(state, text.size());
}

void BM_Parse_nlohmann(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    setBytes(state, text.size());
}

void BM_Parse_RapidJSON(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    setBytes(state, text.size());
}

// SNJSON's writer over a tree of either kind, parsed from the reply.
template <class Root>
void writeSNJSON(benchmark::State& state, const Root& root) {
    clipora::SNJsonWriter writer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = writer.stringWithObject(root);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    setBytes(state, bytes);
}

void BM_Write_SNJSON(benchmark::State& state, std::int64_t document) {
    clipora::SNJsonParser parser;
    const auto value = parser.objectWithString(reply(state.range(0), document));
    writeSNJSON(state, *value);
}

// The same reply written from the document SNJSON parses it into, as a
// request's delegate holds it.
void BM_Write_SNJSONDocument(benchmark::State& state, std::int64_t document) {
    clipora::SNJsonParser parser;
    const auto parsed = parser.objectDocumentWithString(reply(state.range(0), document));
    writeSNJSON(state, parsed->root());
}

void BM_Write_JCSerializer(benchmark::State& state, std::int64_t document) {
    const auto object = clipora::JSONDecoder::objectFromJSONStringWithParseOptionsError(reply(state.range(0), document));
    const clipora::JCValue root = clipora::JSONDecoder::rootValue(*object);
    clipora::JCSerializer serializer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text =
            serializer.serializeValueOptionsEncodeOptionError(root, 0, clipora::JCSerializer::kEncodeAsString, nullptr);
        if (!text) state.SkipWithError("write failed");
        bytes = text->string()->size();
        benchmark::DoNotOptimize(text);
    }
    setBytes(state, bytes);
}

void BM_Write_nlohmann(benchmark::State& state, std::int64_t document) {
    const auto value = nlohmann::json::parse(reply(state.range(0), document));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = value.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    setBytes(state, bytes);
}

void BM_Write_RapidJSON(benchmark::State& state, std::int64_t document) {
    const std::string& text = reply(state.range(0), document);
    rapidjson::Document parsed;
    parsed.Parse(text.data(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        parsed.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    setBytes(state, bytes);
}

// Distinct keys in a shuffled order: 62,500 times `times` of them (a million
// at 16), made once per size.
const std::vector<std::string>& shuffledKeys(std::int64_t times) {
    static std::map<std::int64_t, std::vector<std::string>> made;
    auto& keys = made[times];
    if (keys.empty()) {
        const std::size_t count = 62500 * static_cast<std::size_t>(times);
        for (std::size_t i = 0; i < count; ++i) keys.push_back("key" + std::to_string(1000000000 + i));
        std::uint64_t seed = 0x2545F4914F6CDD1Dull;
        for (std::size_t i = count; i > 1; --i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            std::swap(keys[i - 1], keys[seed % i]);
        }
    }
    return keys;
}

// A dictionary built key by key, as a caller builds one, then freed.
void BM_BuildDictionary_Value(benchmark::State& state, std::int64_t) {
    const auto& keys = shuffledKeys(state.range(0));
    for (auto _ : state) {
        clipora::platform::Value dictionary;
        for (const std::string& key : keys) dictionary.set(key, 1);
        benchmark::DoNotOptimize(dictionary);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_BuildDictionary_stdmap(benchmark::State& state, std::int64_t) {
    const auto& keys = shuffledKeys(state.range(0));
    for (auto _ : state) {
        std::map<std::string, clipora::platform::Value> dictionary;
        for (const std::string& key : keys) dictionary[key] = 1;
        benchmark::DoNotOptimize(dictionary);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// One JSON object of 1,000 times `times` keys, for the cost of a table's
// keys per key as their number grows: ordinary keys ("key" and a number),
// keys chosen to share one home slot under the decoder's public hash (the
// token cache's, which its dictionaries once filed keys by: anyone can
// find such keys by trying names in order), and those same keys each given
// twice (the later value wins). Made once per case and size.
enum KeyShape : std::int64_t { kOrdinaryKeys, kCollidingKeys, kKeysTwice };

const std::string& objectOfKeys(std::int64_t times, std::int64_t shape) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::string> made;
    std::string& text = made[{times, shape}];
    if (!text.empty()) return text;
    const std::size_t count = 1000 * static_cast<std::size_t>(times);
    const std::uint32_t capacity = clipora::JCDictionary::capacityForCount(count);
    std::vector<std::string> keys;
    for (std::uint64_t i = 0; keys.size() < count; ++i) {
        std::string key = "key" + std::to_string(i);
        if (shape == kOrdinaryKeys || clipora::JCString::quickHash(key) % capacity == 0) keys.push_back(std::move(key));
    }
    text = "{";
    for (int round = 0; round < (shape == kKeysTwice ? 2 : 1); ++round)
        for (std::size_t i = 0; i < count; ++i)
            text += (text.size() > 1 ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    text += "}";
    return text;
}

void BM_Keys_JSONDecoder(benchmark::State& state, std::int64_t shape) {
    const std::string& text = objectOfKeys(state.range(0), shape);
    clipora::JSONDecoder decoder;
    for (auto _ : state) {
        auto object = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
        if (!object) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(object);
    }
    state.SetItemsProcessed(state.iterations() * 1000 * state.range(0));
}

// Heap in use: the arena's allocated chunks and the mapped ones.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap one parsed document holds, measured in a child process so that
// no pool carved by an earlier parse hides part of it; 0 when unknown.
template <class Parse>
std::size_t documentBytes(const std::string& text, Parse parse) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::size_t before = heapInUse();
        std::size_t held = 0;
        {
            auto document = parse(text);
            held = heapInUse() - before;
            benchmark::DoNotOptimize(document);
        }
        const ssize_t written = write(fds[1], &held, sizeof held);
        _exit(written == sizeof held ? 0 : 1);
    }
    close(fds[1]);
    std::size_t held = 0;
    if (child < 0 || read(fds[0], &held, sizeof held) != sizeof held) held = 0;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return held;
}

void reportDocumentMemory(const std::vector<std::int64_t>& sizes) {
    for (const auto& shape : {std::pair{kVideoList, ""}, std::pair{kFeed, " feed"}})
    for (const std::int64_t times : sizes) {
        const char* label = shape.second;  // a plain name: lambdas below capture it
        const std::string& text = reply(times, shape.first);
        const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
        const auto line = [&](const char* codec, std::size_t bytes) {
            std::printf("memory %-12s %3lldx%-5s  input %6.2f MiB  document %7.2f MiB  (%.2f per input byte)\n",
                        codec, static_cast<long long>(times), label, mib(text.size()), mib(bytes),
                        static_cast<double>(bytes) / static_cast<double>(text.size()));
        };
        line("SNJSON", documentBytes(text, [](const std::string& t) {
                 clipora::SNJsonParser parser;
                 return parser.objectWithString(t);
             }));
        line("SNJSONDoc", documentBytes(text, [](const std::string& t) {
                 clipora::SNJsonParser parser;
                 return parser.objectDocumentWithString(t);
             }));
        line("JSONDecoder", documentBytes(text, [](const std::string& t) {
                 clipora::JSONDecoder decoder;
                 return decoder.objectWithUTF8StringLengthError(t.data(), t.size());
             }));
        line("nlohmann", documentBytes(text, [](const std::string& t) { return nlohmann::json::parse(t); }));
        line("RapidJSON", documentBytes(text, [](const std::string& t) {
                 auto document = std::make_unique<rapidjson::Document>();
                 document->Parse(t.data(), t.size());
                 return document;
             }));
    }
    std::fflush(stdout);
}

// The benchmark's own options: "--sizes=1,4,16", the multiples of the
// default input to run, and "--no-memory", which skips the measuring of the
// documents (for profiling the timed runs alone).
struct Options {
    std::vector<std::int64_t> sizes;
    bool memory = true;
};

Options takeOptions(int& argc, char** argv) {
    Options options;
    std::vector<std::int64_t>& sizes = options.sizes;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view kOption = "--sizes=";
        const std::string_view arg = argv[i];
        if (arg == "--no-memory") {
            options.memory = false;
            continue;
        }
        if (arg.substr(0, kOption.size()) != kOption) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* p = argv[i] + kOption.size();
        while (*p) {
            char* end = nullptr;
            const long long times = std::strtoll(p, &end, 10);
            if (end == p || times < 1 || times > 256) {
                std::fprintf(stderr, "bench_json: --sizes takes multiples from 1 to 256, as in --sizes=1,4,16\n");
                std::exit(2);
            }
            sizes.push_back(times);
            p = *end == ',' ? end + 1 : end;
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (sizes.empty()) sizes = {1, 4, 16};
    return options;
}

bool hasOption(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).substr(0, name.size()) == name) return true;
    }
    return false;
}

void registerAll(const std::vector<std::int64_t>& sizes) {
    using Case = void (*)(benchmark::State&, std::int64_t);
    const std::pair<const char*, Case> cases[] = {
        {"BM_Parse_SNJSON", BM_Parse_SNJSON},       {"BM_Parse_SNJSONDocument", BM_Parse_SNJSONDocument},
        {"BM_Parse_FBRequest", BM_Parse_FBRequest},
        {"BM_Parse_JSONDecoder", BM_Parse_JSONDecoder},
        {"BM_Parse_nlohmann", BM_Parse_nlohmann},   {"BM_Parse_RapidJSON", BM_Parse_RapidJSON},
        {"BM_Write_SNJSON", BM_Write_SNJSON},       {"BM_Write_SNJSONDocument", BM_Write_SNJSONDocument},
        {"BM_Write_JCSerializer", BM_Write_JCSerializer},
        {"BM_Write_nlohmann", BM_Write_nlohmann},   {"BM_Write_RapidJSON", BM_Write_RapidJSON},
    };
    for (const auto& [name, run] : cases) {
        for (const std::int64_t document : {kVideoList, kFeed}) {
            const std::string full = std::string(name) + (document == kFeed ? "_feed" : "");
            auto* bench = benchmark::RegisterBenchmark(full.c_str(), run, document)
                              ->Unit(benchmark::kMillisecond)
                              ->MinWarmUpTime(0.2);
            for (const std::int64_t times : sizes) bench->Arg(times);
        }
    }
    const std::pair<const char*, Case> builds[] = {{"BM_BuildDictionary_Value", BM_BuildDictionary_Value},
                                                   {"BM_BuildDictionary_stdmap", BM_BuildDictionary_stdmap}};
    for (const auto& [name, run] : builds) {
        auto* bench = benchmark::RegisterBenchmark(name, run, 0)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
        for (const std::int64_t times : sizes) bench->Arg(times);
    }
    const std::pair<const char*, std::int64_t> keyShapes[] = {{"BM_Keys_JSONDecoder_ordinary", kOrdinaryKeys},
                                                              {"BM_Keys_JSONDecoder_colliding", kCollidingKeys},
                                                              {"BM_Keys_JSONDecoder_twice", kKeysTwice}};
    for (const auto& [name, shape] : keyShapes) {
        auto* bench =
            benchmark::RegisterBenchmark(name, BM_Keys_JSONDecoder, shape)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
        for (const std::int64_t times : sizes) bench->Arg(times);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every codec gets the same heap: freed memory stays with the process.
    // Left to its defaults the heap hands the top back to the kernel after a
    // document is freed and faults it in again on the next parse, or not,
    // depending on what the benchmarks before left behind: RapidJSON's
    // 64 KiB chunks measured 1.4 ms after the other parsers had run and
    // 8.5 ms alone. Blocks up to the largest mapping threshold the heap
    // allows (32 MiB, above every document and text of the 16 MiB reply)
    // come from the heap too.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const Options options = takeOptions(argc, argv);
    const std::vector<std::int64_t>& sizes = options.sizes;
    // Defaults for a fair comparison, each overridable on the command line.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (!hasOption(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!hasOption(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    if (!hasOption(argc, argv, "--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    for (const std::int64_t times : sizes) {
        reply(times, kVideoList);
        reply(times, kFeed);
    }
    if (options.memory) reportDocumentMemory(sizes);
    registerAll(sizes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
