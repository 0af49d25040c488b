// Small requests one after another on one kept connection: the time each
// client spends per request beside libcurl's easy interface (one handle,
// reused), in the same process and the same run.
//
// A loopback server answers every GET with a small body (1 KiB) and every
// POST with a small note-service reply, on kept-alive connections, over
// plain HTTP and over TLS (1.2, a certificate of the test CA, which every
// client and curl trust). Each client makes one request to open its
// connection, then `count` timed requests (each to a URL of its own, so
// that no cache answers): the URL connection, the read stream (a stream a
// request, the earlier one closed once the next one is open, as the
// request engine does), the request engine (RQHTTPRequest, asynchronous,
// and synchronous), its download into a file, the block toolkit
// (BKNetworkOperation through BKNetworkEngine), the video downloader into a
// file, and the note transport (a small call, over TLS only: it speaks
// https alone) beside curl posting the same bytes. Two more show what the
// threads of the asynchronous engine and of the block toolkit cost with
// nothing of either in them: "read stream on a thread" and "URL connection
// through a worker". Every client runs on the main thread's run loop as an
// application's would. Rounds take the
// clients in a rotating order; the figure is each one's median time per
// request over the rounds, and its ratio to curl's median (1 = curl's
// time; the targets are 1.5, and 2 for the downloads into a file, whose
// flush and rename are included). The downloads into a file are set
// beside curl writing each body into a file that it then flushes to disk
// and renames (the folder flushed too), as they do; plain curl keeps the
// body in memory. Run it pinned to one core:
//
//   taskset -c 3 bench_small_requests [count] [rounds] [plain|tls|both|new|heap] [client...]
//
// CPU time (user and system of the whole process, server included) per
// request is printed beside the wall time.
//
// "new" in place of the scheme: a new TLS connection for every request. An
// HTTPS server that closes each connection after its answer (cpp-httplib,
// its TLS settings as they come: sessions resumed by ticket, as a web
// server's are by default) answers the URL connection, the read stream,
// the request engine and the note transport, beside curl's easy interface
// (one handle, which makes a new connection each time and trusts the same
// CA file). The targets are 1.5 of curl's time again.
//
// "heap" in place of the scheme: the heap in use (glibc's count of
// allocated bytes, one arena for every thread) of the client's process
// before any request, after one
// connection that is closed again, and with `count` connections kept open
// (each of its own connection group), plain and TLS; the server runs in a
// child process, so that only the client's memory counts.
//
// "flight" in place of the scheme ("flight-plain", "flight-tls" for one):
// many requests in flight on kept connections, `count` GETs a run (4,096
// when not given), at 16, 64 and 256 at a time (or the widths named as
// "width=N" among the client names). In the same run: libcurl's multi
// interface ("curl multi": that many easy handles in one multi handle),
// the request engine through an RQNetworkQueue of that width ("request
// engine, queue": the queue is every request's delegate, and its delegate
// counts the answers), and the engine's threads with nothing of the engine
// in them ("one network thread": read streams kept going on one thread of
// its own run loop, each end handed to the main thread). Each run opens its
// connections with `width` untimed requests first; the figure is the
// median time per request of the rounds, over curl's and over the layout
// alone's.

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "net/engine/BKNetworkEngine.h"
#include "net/engine/BKNetworkOperation.h"
#include "net/engine/VideoDownloader.h"
#include "net/request/RQHTTPRequest.h"
#include "net/request/RQNetworkQueue.h"
#include "notes/transport/NoteServiceHTTP.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"
#include "tests/support/TestCA.h"

namespace {

using namespace clipora;
using bench::BenchSupport;
using Clock = BenchSupport::Clock;

constexpr std::size_t kBodySize = 1024;
constexpr double kTimeout = 30;

// The note call: a message with an empty argument struct, and its reply.
std::string noteMessage(apache::thrift::protocol::TMessageType type) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer, 0, 0, false, false);
    protocol.writeMessageBegin("getSyncState", type, 1);
    protocol.writeStructBegin("args");
    protocol.writeFieldStop();
    protocol.writeStructEnd();
    protocol.writeMessageEnd();
    return buffer->getBufferAsString();
}

std::string answerTo(const std::string& request) {
    static const std::string body(kBodySize, 'x');
    static const std::string reply = noteMessage(apache::thrift::protocol::T_REPLY);
    const bool post = request.rfind("POST", 0) == 0;
    const std::string& payload = post ? reply : body;
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (post ? "application/x-thrift" : "text/plain") +
           "\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

// Answers every request on a connection until the client closes it.
std::unique_ptr<test::RawServer> server(const test::TestCA* ca) {
    return std::make_unique<test::RawServer>([ca](test::RawServer::Connection& c) {
        if (!ca) {
            for (std::string request; !(request = c.readRequest()).empty();) c.send(answerTo(request));
            return;
        }
        test::TLSPeer peer(c, ca->server().certificateFile, ca->server().privateKeyFile);
        if (!peer.handshake()) return;
        for (std::string request; !(request = peer.readWholeRequest()).empty();) peer.send(answerTo(request));
    });
}

// Requests the closing server answered, and those of them that came on a
// resumed TLS session.
std::atomic<std::size_t> closingAnswers{0}, closingResumed{0};

// Answers as server() does, and closes every connection after its answer.
std::unique_ptr<test::LoopbackServer> closingServer(const test::TestCA& ca) {
    auto made = std::make_unique<test::LoopbackServer>(ca.server().certificateFile, ca.server().privateKeyFile);
    made->server().set_keep_alive_max_count(1);
    auto answer = [](const httplib::Request& request, httplib::Response& response) {
        ++closingAnswers;
        if (request.ssl && SSL_session_reused(request.ssl)) ++closingResumed;
        const std::string whole = answerTo(request.method);
        const std::string_view type = request.method == "POST" ? "application/x-thrift" : "text/plain";
        response.set_content(whole.substr(whole.find("\r\n\r\n") + 4), std::string(type).c_str());
    };
    made->server().Get("/small", answer);
    made->server().Post("/note", answer);
    made->start();
    return made;
}

// One client: opens its connection on the first call (untimed), then makes
// one request per call. False when a request failed.
struct Client {
    std::string name;
    bool fileDownload = false;
    bool post = false;
    // Made per scheme: (base URL, CA file or empty) -> request maker.
    std::function<std::function<bool(const std::string& url)>(const std::string& base, const std::string& caFile,
                                                              const std::filesystem::path& home)>
        make;
};

bool reportFailure(const std::string& who, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", who.c_str(), what.c_str());
    return false;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl's easy interface, one handle for every request. With `file`,
// each body goes into a file beside it that is then flushed to disk and
// renamed over `file` (and the folder flushed), as the clients' downloads
// do.
std::function<bool(const std::string&)> curlClient(const std::string& caFile, bool post,
                                                   const std::optional<std::filesystem::path>& file = std::nullopt) {
    struct Handle {
        CURL* curl = curl_easy_init();
        std::string body;
        std::string note = noteMessage(apache::thrift::protocol::T_CALL);
        curl_slist* headers = nullptr;
        ~Handle() {
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
        }
    };
    auto handle = std::make_shared<Handle>();
    curl_easy_setopt(handle->curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle->curl, CURLOPT_WRITEDATA, &handle->body);
    if (!caFile.empty()) curl_easy_setopt(handle->curl, CURLOPT_CAINFO, caFile.c_str());
    if (post) {
        handle->headers = curl_slist_append(handle->headers, "Content-Type: application/x-thrift");
        handle->headers = curl_slist_append(handle->headers, "Accept: application/x-thrift");
        curl_easy_setopt(handle->curl, CURLOPT_HTTPHEADER, handle->headers);
        curl_easy_setopt(handle->curl, CURLOPT_POSTFIELDS, handle->note.data());
        curl_easy_setopt(handle->curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(handle->note.size()));
    }
    return [handle, post, file](const std::string& url) {
        handle->body.clear();
        FILE* out = nullptr;
        const std::filesystem::path partial = file ? std::filesystem::path(file->string() + ".part") : std::filesystem::path();
        if (file) {
            out = std::fopen(partial.c_str(), "wb");
            if (!out) return reportFailure("curl", "cannot open " + partial.string());
            curl_easy_setopt(handle->curl, CURLOPT_WRITEFUNCTION, nullptr);  // fwrite
            curl_easy_setopt(handle->curl, CURLOPT_WRITEDATA, out);
        }
        curl_easy_setopt(handle->curl, CURLOPT_URL, url.c_str());
        const CURLcode code = curl_easy_perform(handle->curl);
        long status = 0;
        curl_easy_getinfo(handle->curl, CURLINFO_RESPONSE_CODE, &status);
        if (out) {
            const bool flushed = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
            std::fclose(out);
            if (!flushed || ::rename(partial.c_str(), file->c_str()) != 0) return reportFailure("curl", "flush");
            const int folder = ::open(file->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
        }
        if (code != CURLE_OK) return reportFailure("curl", curl_easy_strerror(code));
        return status == 200 &&
               (post || (file ? BenchSupport::fileSize(*file) : handle->body.size()) == kBodySize);
    };
}

// `throughAWorker`: the threads of the block toolkit with nothing of the
// toolkit in them: a worker of an operation queue starts each load by
// handing it to the main thread, where the connection runs. What such a
// client costs at the least on this machine.
bool urlConnectionLoad(const std::string& url, bool throughAWorker) {
    struct Collector : platform::URLConnectionDelegate {
        std::size_t bytes = 0;
        bool done = false, ok = false;
        std::shared_ptr<platform::URLConnection> connection;
        void connectionDidReceiveData(const std::shared_ptr<platform::URLConnection>&,
                                      const platform::Data& data) override {
            bytes += data.size();
        }
        void connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) override {
            ok = done = true;
        }
        void connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&,
                                        const platform::Error& error) override {
            reportFailure("URL connection", error.description());
            done = true;
        }
    };
    auto collector = std::make_shared<Collector>();
    auto load = [collector, url] {
        collector->connection = platform::URLConnection::create(
            platform::URLRequest(*platform::URL::fromString(url)), collector, false);
        collector->connection->scheduleInRunLoopForMode(platform::RunLoop::main(), platform::RunLoop::defaultMode);
        collector->connection->start();
    };
    if (throughAWorker) {
        static const auto queue = std::make_shared<platform::OperationQueue>();
        queue->addOperationWithBlock([load] { platform::DispatchQueue::main()->async(load); });
    } else {
        load();
    }
    test::pumpUntil([&] { return collector->done; }, kTimeout);
    collector->connection.reset();
    return collector->ok && collector->bytes == kBodySize;
}

// A stream a request; the one before is closed once the next is open, so
// that the connection passes from one to the next.
std::function<bool(const std::string&)> readStreamClient() {
    auto previous = std::make_shared<std::shared_ptr<platform::HTTPReadStream>>();
    return [previous](const std::string& url) {
        auto stream =
            platform::HTTPReadStream::create(platform::HTTPMessage::createRequest("GET", *platform::URL::fromString(url)));
        stream->setPersistentConnection(true);
        std::uint8_t buffer[16384];
        std::size_t bytes = 0;
        bool done = false, ok = false;
        stream->setClient(platform::HTTPReadStream::kDefaultEvents, [&](platform::HTTPReadStream& s, unsigned event) {
            if (event == platform::HTTPReadStream::kEventHasBytesAvailable) {
                const auto n = s.read(buffer, sizeof buffer);
                if (n > 0) bytes += static_cast<std::size_t>(n);
                return;
            }
            ok = event == platform::HTTPReadStream::kEventEndEncountered;
            if (!ok) reportFailure("read stream", s.error() ? s.error()->description() : "error");
            done = true;
        });
        stream->scheduleInRunLoop(platform::RunLoop::main(), platform::RunLoop::defaultMode);
        stream->open();
        if (*previous) (*previous)->close();
        test::pumpUntil([&] { return done; }, kTimeout);
        stream->setClient(platform::HTTPReadStream::kEventNone, nullptr);
        *previous = stream;
        return ok && bytes == kBodySize;
    };
}

// The threads of the asynchronous request engine with nothing of the engine
// in them: the main thread hands each request to a thread of its own run
// loop, which reads it with a read stream (closing the earlier one, as the
// engine does) and hands the end back, one wake-up of the main thread a
// request. What such a client costs at the least on this machine.
std::function<bool(const std::string&)> readStreamOnAThreadClient() {
    struct Worker {
        std::shared_ptr<platform::Thread> thread;
        std::shared_ptr<platform::HTTPReadStream> previous;  // touched on the worker only
    };
    auto worker = std::make_shared<Worker>();
    worker->thread = platform::Thread::detach(
        [] {
            auto loop = platform::RunLoop::current();
            loop->addSource(platform::RunLoopSource::create(nullptr), platform::RunLoop::defaultMode);
            for (;;) loop->run();
        },
        "bench worker");
    return [worker](const std::string& url) {
        struct Outcome {
            bool done = false, ok = false;
        };
        auto outcome = std::make_shared<Outcome>();  // touched on the main thread only
        platform::Thread::performOnThread(
            worker->thread,
            [worker, url, outcome] {
                auto stream = platform::HTTPReadStream::create(
                    platform::HTTPMessage::createRequest("GET", *platform::URL::fromString(url)));
                stream->setPersistentConnection(true);
                auto bytes = std::make_shared<std::size_t>(0);
                stream->setClient(platform::HTTPReadStream::kDefaultEvents,
                                  [bytes, outcome](platform::HTTPReadStream& s, unsigned event) {
                                      if (event == platform::HTTPReadStream::kEventHasBytesAvailable) {
                                          std::uint8_t buffer[16384];
                                          const auto n = s.read(buffer, sizeof buffer);
                                          if (n > 0) *bytes += static_cast<std::size_t>(n);
                                          return;
                                      }
                                      const bool ended = event == platform::HTTPReadStream::kEventEndEncountered;
                                      if (!ended)
                                          reportFailure("read stream on a thread",
                                                        s.error() ? s.error()->description() : "error");
                                      const bool ok = ended && *bytes == kBodySize;
                                      platform::Thread::performOnMainThread(
                                          [outcome, ok] {
                                              outcome->ok = ok;
                                              outcome->done = true;
                                          },
                                          false);
                                  });
                stream->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::defaultMode);
                stream->open();
                if (worker->previous) worker->previous->close();
                worker->previous = stream;
            },
            false);
        test::pumpUntil([&] { return outcome->done; }, kTimeout);
        return outcome->ok;
    };
}

bool engineRequest(const std::string& url, const std::optional<std::filesystem::path>& file, bool synchronous) {
    auto request = RQHTTPRequest::requestWithURL(platform::URL::fromString(url));
    request->setTimeOutSeconds(kTimeout);
    if (file) request->setDownloadDestinationPath(file->string());
    bool done = false;
    request->setCompletionBlock([&] { done = true; });
    request->setFailedBlock([&] { done = true; });
    if (synchronous) {
        request->startSynchronous();
        done = true;
    } else {
        request->startAsynchronous();
    }
    test::pumpUntil([&] { return done; }, kTimeout);
    if (auto error = request->error()) return reportFailure("request engine", error->description());
    if (request->responseStatusCode() != 200) return false;
    return file ? BenchSupport::fileSize(*file) == kBodySize : request->responseData()->size() == kBodySize;
}

bool operationRequest(const std::shared_ptr<BKNetworkOperation>& operation,
                      const std::function<void(const std::shared_ptr<BKNetworkOperation>&)>& enqueue) {
    bool done = false, ok = false;
    operation->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { ok = done = true; },
                                   [&](const platform::Error& error) {
                                       reportFailure("block toolkit", error.description());
                                       done = true;
                                   });
    enqueue(operation);
    test::pumpUntil([&] { return done; }, kTimeout);
    return ok;
}

std::function<bool(const std::string&)> noteClient(const std::string& base) {
    auto protocol = NoteServiceHTTP::binaryProtocol(base + "note");
    return [protocol](const std::string&) {
        protocol->writeMessageBegin("getSyncState", apache::thrift::protocol::T_CALL, 1);
        protocol->writeStructBegin("args");
        protocol->writeFieldStop();
        protocol->writeStructEnd();
        protocol->writeMessageEnd();
        protocol->getTransport()->flush();
        std::string name;
        apache::thrift::protocol::TMessageType type;
        std::int32_t sequence = 0;
        protocol->readMessageBegin(name, type, sequence);
        protocol->skip(apache::thrift::protocol::T_STRUCT);
        protocol->readMessageEnd();
        protocol->getTransport()->readEnd();
        return type == apache::thrift::protocol::T_REPLY && name == "getSyncState";
    };
}

std::vector<Client> clients() {
    using Maker = std::function<bool(const std::string&)>;
    std::vector<Client> all;
    all.push_back({"curl", false, false, [](const std::string&, const std::string& ca, const std::filesystem::path&) {
                       return curlClient(ca, false);
                   }});
    all.push_back({"curl to a file", true, false,
                   [](const std::string&, const std::string& ca, const std::filesystem::path& home) {
                       return curlClient(ca, false, home / "curl.out");
                   }});
    all.push_back({"URL connection", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) -> Maker {
                       return [](const std::string& url) { return urlConnectionLoad(url, false); };
                   }});
    all.push_back({"URL connection through a worker", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) -> Maker {
                       return [](const std::string& url) { return urlConnectionLoad(url, true); };
                   }});
    all.push_back({"read stream", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) {
                       return readStreamClient();
                   }});
    all.push_back({"read stream on a thread", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) {
                       return readStreamOnAThreadClient();
                   }});
    all.push_back({"request engine", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) -> Maker {
                       return [](const std::string& url) { return engineRequest(url, std::nullopt, false); };
                   }});
    all.push_back({"request engine, sync", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) -> Maker {
                       return [](const std::string& url) { return engineRequest(url, std::nullopt, true); };
                   }});
    all.push_back({"engine to a file", true, false,
                   [](const std::string&, const std::string&, const std::filesystem::path& home) -> Maker {
                       return [file = home / "engine.out"](const std::string& url) {
                           return engineRequest(url, file, false);
                       };
                   }});
    all.push_back({"block toolkit", false, false,
                   [](const std::string&, const std::string&, const std::filesystem::path&) -> Maker {
                       auto engine = BKNetworkEngine::initWithHostNameCustomHeaderFields(std::nullopt);
                       return [engine](const std::string& url) {
                           return operationRequest(engine->operationWithURLString(url),
                                                   [&](const auto& operation) { engine->enqueueOperation(operation); });
                       };
                   }});
    all.push_back({"video downloader", true, false,
                   [](const std::string&, const std::string&, const std::filesystem::path& home) -> Maker {
                       auto downloader = VideoDownloader::initWithHostNameCustomHeaderFields(std::nullopt);
                       return [downloader, file = home / "video.mp4"](const std::string& url) {
                           std::shared_ptr<BKNetworkOperation> operation;
                           bool done = false, ok = false;
                           operation = downloader->downloadVideoToFile(url, file.string());
                           operation->onCompletionOnError(
                               [&](const std::shared_ptr<BKNetworkOperation>&) { ok = done = true; },
                               [&](const platform::Error& error) {
                                   reportFailure("video downloader", error.description());
                                   done = true;
                               });
                           test::pumpUntil([&] { return done; }, kTimeout);
                           return ok && BenchSupport::fileSize(file) == kBodySize;
                       };
                   }});
    all.push_back({"curl, note call", false, true,
                   [](const std::string&, const std::string& ca, const std::filesystem::path&) {
                       return curlClient(ca, true);
                   }});
    all.push_back({"note transport", false, true,
                   [](const std::string& base, const std::string&, const std::filesystem::path&) {
                       return noteClient(base);
                   }});
    return all;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> wall;  // seconds per request, one per round
    std::vector<double> cpu;
    bool ok = true;
};

// The heap in use, in bytes: blocks of the arena and blocks mapped on their
// own. One arena serves every thread (see heapOfKeptConnections), so the
// arena's count is the whole heap's.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// See "heap" above. The server runs in a child process made before any
// thread, and ends when the pipe to it closes.
int heapOfKeptConnections(int count, const test::TestCA& ca) {
    // Before any thread: glibc's count covers one arena only.
    mallopt(M_ARENA_MAX, 1);
    int ports[2], hold[2];
    if (::pipe(ports) != 0 || ::pipe(hold) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(ports[0]);
        ::close(hold[1]);
        {
            const auto plain = server(nullptr);
            const auto secure = server(&ca);
            const std::uint16_t both[2] = {plain->port(), secure->port()};
            [[maybe_unused]] auto written = ::write(ports[1], both, sizeof both);
            char byte;
            [[maybe_unused]] auto read = ::read(hold[0], &byte, 1);  // until the parent is done
        }
        std::_Exit(0);
    }
    ::close(ports[1]);
    ::close(hold[0]);
    std::uint16_t both[2] = {0, 0};
    if (::read(ports[0], both, sizeof both) != sizeof both) return 1;
    int status = 0;
    std::printf("heap in use (KiB) of the client's process, %d kept connections, each of its own group\n", count);
    std::printf("| connections | before any | after one, closed | with %d kept | each kept |\n", count);
    for (const bool tls : {false, true}) {
        const std::string base =
            std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(both[tls ? 1 : 0]) + "/small?r=";
        // A stream that is closed takes its idle connection along: each is
        // kept open until the end.
        std::vector<std::shared_ptr<platform::HTTPReadStream>> kept;
        auto load = [&](int group) {
            auto stream = platform::HTTPReadStream::create(
                platform::HTTPMessage::createRequest("GET", *platform::URL::fromString(base + std::to_string(group))));
            stream->setPersistentConnection(true);
            stream->setProperty("BenchGroup", group);
            std::uint8_t buffer[16384];
            std::size_t bytes = 0;
            bool done = false, ok = false;
            stream->setClient(platform::HTTPReadStream::kDefaultEvents,
                              [&](platform::HTTPReadStream& s, unsigned event) {
                                  if (event == platform::HTTPReadStream::kEventHasBytesAvailable) {
                                      const auto n = s.read(buffer, sizeof buffer);
                                      if (n > 0) bytes += static_cast<std::size_t>(n);
                                      return;
                                  }
                                  ok = event == platform::HTTPReadStream::kEventEndEncountered;
                                  done = true;
                              });
            stream->scheduleInRunLoop(platform::RunLoop::main(), platform::RunLoop::defaultMode);
            stream->open();
            test::pumpUntil([&] { return done; }, kTimeout);
            stream->setClient(platform::HTTPReadStream::kEventNone, nullptr);
            kept.push_back(stream);
            if (!ok || bytes != kBodySize) status = 1;
        };
        const std::size_t before = heapInUse();
        load(-1);
        kept.back()->close();
        kept.clear();
        platform::HTTPClientCore::shared()->closeIdleConnections();
        test::pumpUntil([] { return platform::HTTPClientCore::shared()->idleConnectionCount() == 0; }, kTimeout);
        const std::size_t afterOne = heapInUse();
        for (int i = 0; i < count; ++i) load(i);
        test::pumpUntil(
            [&] {
                return platform::HTTPClientCore::shared()->idleConnectionCount() == static_cast<std::size_t>(count);
            },
            kTimeout);
        const std::size_t withKept = heapInUse();
        std::printf("| %s | %.0f | %.0f | %.0f | %.1f |\n", tls ? "TLS 1.2" : "plain HTTP", before / 1024.0,
                    afterOne / 1024.0, withKept / 1024.0,
                    (static_cast<double>(withKept) - static_cast<double>(afterOne)) / 1024.0 / count);
        if (platform::HTTPClientCore::shared()->idleConnectionCount() != static_cast<std::size_t>(count)) status = 1;
        for (auto& stream : kept) stream->close();
        platform::HTTPClientCore::shared()->closeIdleConnections();
        test::pumpUntil([] { return platform::HTTPClientCore::shared()->idleConnectionCount() == 0; }, kTimeout);
    }
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
    return status;
}

// ---------------------------------------------------------------------------
// Many requests in flight (the "flight" modes)
// ---------------------------------------------------------------------------

// One run: every URL fetched, at most `width` at a time; false when any
// answer was wrong or missing.
using FlightRun = std::function<bool(const std::vector<std::string>& urls, std::size_t width)>;

// libcurl's multi interface: `width` easy handles in one multi handle, each
// given the next URL as soon as its transfer is done. The multi handle
// keeps its connections from one run to the next.
FlightRun curlMultiClient(const std::string& caFile) {
    struct Multi {
        CURLM* multi = curl_multi_init();
        std::vector<CURL*> easy;
        std::deque<std::string> bodies;
        ~Multi() {
            for (CURL* e : easy) curl_easy_cleanup(e);
            curl_multi_cleanup(multi);
        }
    };
    auto m = std::make_shared<Multi>();
    return [m, caFile](const std::vector<std::string>& urls, std::size_t width) {
        while (m->easy.size() < width) {
            CURL* e = curl_easy_init();
            m->bodies.emplace_back();
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &m->bodies.back());
            curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(m->easy.size()));
            if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
            m->easy.push_back(e);
        }
        std::size_t next = 0, done = 0;
        bool ok = true;
        const auto launch = [&](std::size_t slot) {
            m->bodies[slot].clear();
            curl_easy_setopt(m->easy[slot], CURLOPT_URL, urls[next++].c_str());
            curl_multi_add_handle(m->multi, m->easy[slot]);
        };
        for (std::size_t slot = 0; slot < width && next < urls.size(); ++slot) launch(slot);
        while (done < urls.size()) {
            int running = 0;
            curl_multi_perform(m->multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m->multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* e = message->easy_handle;
                const CURLcode result = message->data.result;
                char* slotPointer = nullptr;
                long status = 0;
                curl_easy_getinfo(e, CURLINFO_PRIVATE, &slotPointer);
                curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
                const auto slot = reinterpret_cast<std::size_t>(slotPointer);
                if (result != CURLE_OK) reportFailure("curl multi", curl_easy_strerror(result));
                if (result != CURLE_OK || status != 200 || m->bodies[slot].size() != kBodySize) ok = false;
                curl_multi_remove_handle(m->multi, e);
                ++done;
                if (next < urls.size()) launch(slot);
            }
            if (done < urls.size()) curl_multi_poll(m->multi, nullptr, 0, 1000, nullptr);
        }
        return ok;
    };
}

// The request engine through its queue: every request added to a new
// RQNetworkQueue of that width, which is its delegate's only listener, then
// go(); the run ends with the queue's own "finished" report.
FlightRun engineQueueClient() {
    struct Listener : RQHTTPRequestDelegate {
        std::size_t good = 0, bad = 0;
        bool over = false;
    };
    return [](const std::vector<std::string>& urls, std::size_t width) {
        auto listener = std::make_shared<Listener>();
        auto queue = RQNetworkQueue::queue();
        queue->setMaxConcurrentOperationCount(static_cast<int>(width));
        queue->setDelegate(listener);
        queue->setRequestDidFinishSelector([](RQHTTPRequestDelegate& d, RQHTTPRequest& request) {
            auto& l = static_cast<Listener&>(d);
            const auto body = request.responseData();
            ++(request.responseStatusCode() == 200 && body && body->size() == kBodySize ? l.good : l.bad);
        });
        queue->setRequestDidFailSelector([](RQHTTPRequestDelegate& d, RQHTTPRequest& request) {
            ++static_cast<Listener&>(d).bad;
            if (auto error = request.error()) reportFailure("request engine, queue", error->description());
        });
        queue->setQueueDidFinishSelector(
            [](RQHTTPRequestDelegate& d, RQNetworkQueue&) { static_cast<Listener&>(d).over = true; });
        for (const auto& url : urls) {
            auto request = RQHTTPRequest::requestWithURL(platform::URL::fromString(url));
            request->setTimeOutSeconds(kTimeout);
            queue->addOperation(request);
        }
        queue->go();
        test::pumpUntil([&] { return listener->over; }, kTimeout);
        return listener->over && listener->good == urls.size() && listener->bad == 0;
    };
}

// The engine's layout with nothing of the engine in it: one thread of its
// own run loop keeps `width` read streams going (each next request started
// there as one ends, as the engine's queue starts its next request on the
// network thread), and hands every end to the main thread, the ends of one
// turn together. What a client of this layout costs at the least.
FlightRun oneThreadClient() {
    // Each slot's last stream, kept from one run to the next with its idle
    // connection, which the slot's next stream takes over. Worker only.
    using Slots = std::vector<std::shared_ptr<platform::HTTPReadStream>>;
    struct Run {  // touched on the worker only, but for `ended`
        std::vector<std::string> urls;
        std::size_t next = 0;
        Slots* slots = nullptr;
        std::vector<std::shared_ptr<platform::HTTPReadStream>> retired;
        std::shared_ptr<std::size_t> ended;  // main thread only
    };
    static const auto worker = platform::Thread::detach(
        [] {
            auto loop = platform::RunLoop::current();
            loop->addSource(platform::RunLoopSource::create(nullptr), platform::RunLoop::defaultMode);
            for (;;) loop->run();
        },
        "bench network thread");
    struct Start {
        // Opens the next URL in `slot`, and answers the stream it replaced
        // (none when no URL is left): the caller closes that one, now that
        // the new one is open, so that the connection passes on.
        static std::shared_ptr<platform::HTTPReadStream> next(Run* run, std::size_t slot) {
            if (run->next >= run->urls.size()) return nullptr;
            auto stream = platform::HTTPReadStream::create(
                platform::HTTPMessage::createRequest("GET", *platform::URL::fromString(run->urls[run->next++])));
            stream->setPersistentConnection(true);
            // A connection of each slot's own, as the engine's records are.
            stream->setProperty("BenchSlot", static_cast<std::int64_t>(slot));
            auto bytes = std::make_shared<std::size_t>(0);
            stream->setClient(platform::HTTPReadStream::kDefaultEvents,
                              [run, slot, bytes](platform::HTTPReadStream& s, unsigned event) {
                                  if (event == platform::HTTPReadStream::kEventHasBytesAvailable) {
                                      std::uint8_t buffer[16384];
                                      const auto n = s.read(buffer, sizeof buffer);
                                      if (n > 0) *bytes += static_cast<std::size_t>(n);
                                      return;
                                  }
                                  const bool ok =
                                      event == platform::HTTPReadStream::kEventEndEncountered && *bytes == kBodySize;
                                  if (!ok)
                                      reportFailure("one network thread",
                                                    s.error() ? s.error()->description() : "short body");
                                  platform::Thread::MainThreadBatch batch;
                                  platform::Thread::performOnMainThread(
                                      [ended = run->ended, ok] { *ended += ok ? 1 : 1'000'000; }, false);
                                  // The stream that runs this goes with a later end.
                                  if (run->retired.size() > 1)
                                      run->retired.erase(run->retired.begin(), run->retired.end() - 1);
                                  if (auto replaced = next(run, slot)) {
                                      run->retired.push_back(std::move(replaced));
                                      s.close();
                                  }
                              });
            stream->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::defaultMode);
            stream->open();
            return std::exchange((*run->slots)[slot], std::move(stream));
        }
    };
    // The streams are the worker's to close, also when the client goes.
    struct Kept {
        Slots slots;
        ~Kept() {
            auto left = std::make_shared<Slots>(std::move(slots));
            platform::Thread::performOnThread(
                worker,
                [left] {
                    for (auto& stream : *left)
                        if (stream) stream->close();
                    left->clear();
                },
                true);
        }
    };
    auto kept = std::make_shared<Kept>();
    return [kept](const std::vector<std::string>& urls, std::size_t width) {
        auto run = std::make_shared<Run>();
        run->urls = urls;
        run->slots = &kept->slots;
        run->ended = std::make_shared<std::size_t>(0);
        platform::Thread::performOnThread(
            worker,
            [run, width] {
                if (run->slots->size() < width) run->slots->resize(width);
                for (std::size_t slot = 0; slot < width; ++slot) {
                    if (auto replaced = Start::next(run.get(), slot)) replaced->close();
                }
            },
            false);
        test::pumpUntil([&] { return *run->ended >= urls.size(); }, kTimeout);
        const bool ok = *run->ended == urls.size();
        // The streams' clients point at `run`: they go before it does.
        platform::Thread::performOnThread(
            worker,
            [run] {
                for (auto& stream : *run->slots)
                    if (stream) stream->setClient(platform::HTTPReadStream::kEventNone, nullptr);
                run->retired.clear();
            },
            true);
        return ok;
    };
}

// See "flight" in main(): `total` requests a run at each width, curl's
// multi interface beside the engine's queue and the layout alone.
int requestsInFlight(std::size_t total, int rounds, const std::vector<bool>& schemes,
                     const std::vector<std::size_t>& widths, const std::vector<std::string>& only,
                     const test::TestCA& ca) {
    struct FlightClient {
        std::string name;
        FlightRun run;
    };
    int status = 0;
    std::uint64_t serial = 0;
    for (const bool tls : schemes) {
        const auto peer = server(tls ? &ca : nullptr);
        const std::string base = tls ? "https://127.0.0.1:" + std::to_string(peer->port()) + "/" : peer->url("/");
        std::vector<FlightClient> active;
        const std::string caFile = tls ? ca.caFile().string() : std::string();
        for (auto& c : std::vector<FlightClient>{{"curl multi", curlMultiClient(caFile)},
                                                 {"request engine, queue", engineQueueClient()},
                                                 {"one network thread", oneThreadClient()}}) {
            if (c.name == "curl multi" || only.empty() || std::find(only.begin(), only.end(), c.name) != only.end())
                active.push_back(std::move(c));
        }
        const auto urls = [&](std::size_t n) {
            std::vector<std::string> made;
            for (std::size_t i = 0; i < n; ++i) made.push_back(base + "small?r=" + std::to_string(++serial));
            return made;
        };
        std::printf("%s, %zu requests a run, median of %d rounds\n", tls ? "TLS 1.2" : "plain HTTP", total, rounds);
        std::printf("| in flight | client | time per request (us) | CPU per request (us) | over curl multi | "
                    "over the layout alone | best round (us) |\n");
        for (const std::size_t width : widths) {
            std::map<std::string, Figures> figures;
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < active.size(); ++k) {
                    const FlightClient& c = active[(k + static_cast<std::size_t>(round)) % active.size()];
                    Figures& f = figures[c.name];
                    if (!f.ok) continue;
                    // Opens the connections, untimed.
                    if (!c.run(urls(width), width)) {
                        f.ok = false;
                        continue;
                    }
                    const auto batch = urls(total);
                    const double cpuBefore = BenchSupport::processCpuSeconds();
                    const auto start = Clock::now();
                    f.ok = c.run(batch, width);
                    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                    f.wall.push_back(seconds / static_cast<double>(total));
                    f.cpu.push_back((BenchSupport::processCpuSeconds() - cpuBefore) / static_cast<double>(total));
                    if (!f.ok) std::fprintf(stderr, "%s: a request failed\n", c.name.c_str());
                }
            }
            const double curl = median(figures["curl multi"].wall);
            const double layout = figures.count("one network thread") ? median(figures["one network thread"].wall) : 0;
            for (const FlightClient& c : active) {
                const Figures& f = figures[c.name];
                const double wall = median(f.wall);
                if (!f.ok) status = 1;
                std::printf("| %zu | %s | %.1f | %.1f | %.2f | %.2f | %.1f |%s\n", width, c.name.c_str(), wall * 1e6,
                            median(f.cpu) * 1e6, curl > 0 ? wall / curl : 0.0, layout > 0 ? wall / layout : 0.0,
                            f.wall.empty() ? 0.0 : *std::min_element(f.wall.begin(), f.wall.end()) * 1e6,
                            f.ok ? "" : " FAILED");
            }
            std::fflush(stdout);
        }
        std::printf("connections opened by the server: %zu\n", peer->connectionsAccepted());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string schemes = argc > 3 ? argv[3] : "both";
    std::vector<std::string> only;
    for (int i = 4; i < argc; ++i) only.emplace_back(argv[i]);

    const auto home = std::filesystem::temp_directory_path() / ("bench_small_requests_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "tmp");
    ::setenv("CLIPORA_HOME", home.c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::TestCA ca(home / "ca");
    ca.trust();

    if (schemes.rfind("flight", 0) == 0) {
        std::vector<bool> which;
        if (schemes != "flight-tls") which.push_back(false);
        if (schemes != "flight-plain") which.push_back(true);
        std::vector<std::size_t> widths;
        std::vector<std::string> names;
        for (const auto& word : only) {
            if (word.rfind("width=", 0) == 0) {
                widths.push_back(static_cast<std::size_t>(std::max(1, std::atoi(word.c_str() + 6))));
            } else {
                names.push_back(word);
            }
        }
        if (widths.empty()) widths = {16, 64, 256};
        const int status = requestsInFlight(static_cast<std::size_t>(argc > 1 ? count : 4096), rounds, which, widths,
                                            names, ca);
        curl_global_cleanup();
        std::filesystem::remove_all(home);
        return status;
    }
    if (schemes == "heap") {
        const int status = heapOfKeptConnections(count, ca);
        curl_global_cleanup();
        std::filesystem::remove_all(home);
        return status;
    }
    struct Mode {
        bool tls;
        bool closing;  // the server closes each connection after its answer
    };
    std::vector<Mode> modes;
    if (schemes == "new") {
        modes.push_back({true, true});
        if (only.empty()) only = {"URL connection", "read stream", "request engine", "note transport"};
    } else {
        if (schemes != "tls") modes.push_back({false, false});
        if (schemes != "plain") modes.push_back({true, false});
    }
    int status = 0;
    for (const Mode& mode : modes) {
        const bool tls = mode.tls;
        std::unique_ptr<test::RawServer> peer;
        std::unique_ptr<test::LoopbackServer> closing;
        std::string base;
        if (mode.closing) {
            closing = closingServer(ca);
            base = "https://127.0.0.1:" + std::to_string(closing->port()) + "/";
        } else {
            peer = server(tls ? &ca : nullptr);
            base = tls ? "https://127.0.0.1:" + std::to_string(peer->port()) + "/" : peer->url("/");
        }
        std::vector<Client> active;
        for (auto& c : clients()) {
            if (c.post && !tls) continue;  // the note transport speaks https only
            // Clients named on the command line, with curl (plain, or as it
            // stands beside them).
            const bool reference = c.name == "curl" ||
                                   (c.name == "curl to a file" &&
                                    std::any_of(only.begin(), only.end(),
                                                [](const std::string& n) { return n.find("file") != n.npos ||
                                                                                  n == "video downloader"; })) ||
                                   (c.name == "curl, note call" &&
                                    std::find(only.begin(), only.end(), "note transport") != only.end());
            if (!only.empty() && !reference && std::find(only.begin(), only.end(), c.name) == only.end())
                continue;
            active.push_back(std::move(c));
        }
        std::map<std::string, Figures> figures;
        std::uint64_t serial = 0;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < active.size(); ++k) {
                const Client& c = active[(k + static_cast<std::size_t>(round)) % active.size()];
                Figures& f = figures[c.name];
                if (!f.ok) continue;
                auto request = c.make(base, tls ? ca.caFile().string() : std::string(), home);
                const std::string path = c.post ? "note" : "small";
                const auto url = [&] { return base + path + "?r=" + std::to_string(++serial); };
                if (!request(url())) {  // opens the connection
                    f.ok = false;
                    continue;
                }
                const double cpuBefore = BenchSupport::processCpuSeconds();
                const auto start = Clock::now();
                for (int i = 0; i < count && f.ok; ++i) f.ok = request(url());
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                f.wall.push_back(seconds / count);
                f.cpu.push_back((BenchSupport::processCpuSeconds() - cpuBefore) / count);
                if (!f.ok) std::fprintf(stderr, "%s: a request failed\n", c.name.c_str());
            }
        }
        if (mode.closing) {
            std::printf(
                "TLS, a new connection for every request, %d requests a round after the first, median of %d "
                "rounds; %zu of the server's %zu answers went over a resumed session\n",
                count, rounds, closingResumed.load(), closingAnswers.load());
        } else {
            std::printf(
                "%s, %d requests a round after the one that opens the connection, median of %d rounds, "
                "connections opened by the server: %zu\n",
                tls ? "TLS 1.2" : "plain HTTP", count, rounds, peer->connectionsAccepted());
        }
        std::printf("| client | time per request (us) | CPU per request (us) | curl's time over the client's | "
                    "client over curl | client's CPU over curl's | best round (us) |\n");
        for (const Client& c : active) {
            const Figures& f = figures[c.name];
            const Figures& r = figures[c.post ? "curl, note call" : c.fileDownload ? "curl to a file" : "curl"];
            const double reference = median(r.wall), referenceCPU = median(r.cpu);
            const double wall = median(f.wall), cpu = median(f.cpu);
            if (!f.ok) status = 1;
            std::printf("| %s | %.1f | %.1f | %.3f | %.2f | %.2f | %.1f |%s\n", c.name.c_str(), wall * 1e6, cpu * 1e6,
                        wall > 0 ? reference / wall : 0.0, reference > 0 ? wall / reference : 0.0,
                        referenceCPU > 0 ? cpu / referenceCPU : 0.0,
                        f.wall.empty() ? 0.0 : *std::min_element(f.wall.begin(), f.wall.end()) * 1e6,
                        f.ok ? "" : " FAILED");
        }
        std::fflush(stdout);
    }
    curl_global_cleanup();
    std::filesystem::remove_all(home);
    return status;
}
