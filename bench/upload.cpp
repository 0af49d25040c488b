// Memory of a multipart upload of a file, in the block toolkit beside the
// request engine's form.
//
// A raw loopback server reads each request's body and throws it away. Each
// case runs in a process of its own (this program started again with
// --case), so that no case meets a heap another one left resident: after a
// small upload that brings up the threads and the connection, the resident
// set is taken as the base, the peak is started afresh, and the file of the
// given size is uploaded with one text field:
//   block      BKNetworkOperation::addFileForKey (a path)
//   form       RQFormDataRequest::addFileForKey (a path)
//   form-data  RQFormDataRequest::addDataForKey (the file's bytes, read into
//              memory before the base is taken: the caller's copy)
// The figure is the peak growth of the resident set (VmHWM over VmRSS
// before) as a fraction of the file's size, the largest of the rounds.
//
//   bench_upload [MiB[,MiB...]] [rounds]

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "net/engine/BKNetworkEngine.h"
#include "net/engine/BKNetworkOperation.h"
#include "net/request/RQFormDataRequest.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"

namespace {

using namespace clipora;
using bench::BenchSupport;

// Reads one request whole, discarding its body, and answers 200.
void discardRequest(test::RawServer::Connection& c) {
    std::string head;
    std::size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const std::string more = c.readSome();
        if (more.empty()) return;
        head += more;
    }
    std::uint64_t length = 0;
    const std::string lower = [&] {
        std::string text = head.substr(0, end);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return text;
    }();
    if (auto at = lower.find("content-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    std::uint64_t got = head.size() - end - 4;
    while (got < length) {
        const std::string more = c.readSome(1 << 20);
        if (more.empty()) return;
        got += more.size();
    }
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

bool uploadByBlockToolkit(const std::shared_ptr<BKNetworkEngine>& engine, const std::string& url,
                          const std::string& path) {
    auto op = engine->operationWithURLStringParamsHttpMethod(
        url, platform::Value::Dictionary{{"title", platform::Value("clip")}}, "POST");
    op->addFileForKeyMimeType(path, "clip", "video/mp4");
    bool done = false, ok = false;
    op->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { done = ok = true; },
                            [&](const platform::Error& error) {
                                std::fprintf(stderr, "upload failed: %s\n", error.description().c_str());
                                done = true;
                            });
    engine->enqueueOperation(op);
    test::pumpUntil([&] { return done; }, 300);
    return ok;
}

bool uploadByForm(const std::string& url, const std::string& path, const platform::Data* bytes) {
    auto request = RQFormDataRequest::requestWithURL(platform::URL::fromString(url));
    request->addPostValueForKey(platform::Value("clip"), "title");
    if (bytes) {
        request->addDataForKey(*bytes, "clip");
    } else {
        request->addFileForKey(path, "clip");
    }
    request->startSynchronous();
    if (request->error()) std::fprintf(stderr, "upload failed: %s\n", request->error()->description().c_str());
    return !request->error() && request->responseStatusCode() == 200;
}

// One case in this process: prints "<growth KiB> <seconds> <ok>".
int runCase(const std::string& which, const std::string& path, const std::string& smallPath) {
    test::RawServer server([](test::RawServer::Connection& c) { discardRequest(c); });
    const std::string url = server.url("/upload");
    std::shared_ptr<BKNetworkEngine> engine;
    std::optional<platform::Data> bytes;
    bool ok;
    if (which == "block") {
        engine = BKNetworkEngine::initWithHostNameCustomHeaderFields(std::nullopt);
        ok = uploadByBlockToolkit(engine, url, smallPath);
    } else {
        if (which == "form-data") bytes = platform::FileManager::contentsOfFile(path);
        const auto small = platform::FileManager::contentsOfFile(smallPath);
        ok = uploadByForm(url, smallPath, bytes ? &*small : nullptr);
    }
    const long before = BenchSupport::statusKiB("VmRSS:");
    BenchSupport::resetPeak();
    const auto start = BenchSupport::Clock::now();
    if (which == "block") {
        ok = uploadByBlockToolkit(engine, url, path) && ok;
    } else {
        ok = uploadByForm(url, path, bytes ? &*bytes : nullptr) && ok;
    }
    const double seconds = std::chrono::duration<double>(BenchSupport::Clock::now() - start).count();
    const long peak = BenchSupport::statusKiB("VmHWM:");
    std::printf("%ld %f %d\n", peak - before, seconds, ok ? 1 : 0);
    return ok ? 0 : 1;
}

struct Measured {
    long growthKiB = 0;
    double seconds = 0;
    bool ok = false;
};

Measured spawn(const std::string& self, const std::string& which, const std::filesystem::path& file,
               const std::filesystem::path& small) {
    const std::string command = "'" + self + "' --case " + which + " '" + file.string() + "' '" + small.string() + "'";
    Measured m;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        int ok = 0;
        if (std::fscanf(out, "%ld %lf %d", &m.growthKiB, &m.seconds, &ok) == 3) m.ok = ok == 1;
        m.ok = ::pclose(out) == 0 && m.ok;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--case") return runCase(argv[2], argv[3], argv[4]);
    const std::vector<std::uint64_t> sizes = BenchSupport::sizes(argc, argv, 1, {16, 48, 128});
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto directory = std::filesystem::temp_directory_path() / ("bench_upload." + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto small = directory / "small.mp4";
    platform::FileManager::writeData(small, platform::Data(4096, 's'));

    const char* cases[] = {"block", "form", "form-data"};
    bool allOk = true;
    std::printf("| MiB | case      | peak growth | of the file | seconds |\n");
    for (const std::uint64_t mib : sizes) {
        const auto file = directory / ("clip" + std::to_string(mib) + ".mp4");
        platform::FileManager::writeData(file, platform::Data(mib * 1024 * 1024, 'v'));
        for (const char* which : cases) {
            Measured worst;
            double fastest = 0;
            for (int round = 0; round < rounds; ++round) {
                const Measured m = spawn(self, which, file, small);
                allOk = allOk && m.ok;
                worst.growthKiB = std::max(worst.growthKiB, m.growthKiB);
                fastest = round == 0 ? m.seconds : std::min(fastest, m.seconds);
            }
            std::printf("| %3llu | %-9s | %7.1f MiB | %11.2f | %7.3f |\n", static_cast<unsigned long long>(mib), which,
                        worst.growthKiB / 1024.0, static_cast<double>(worst.growthKiB) / (mib * 1024.0), fastest);
        }
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(directory);
    std::printf("%s\n", allOk ? "all uploads complete" : "SOME UPLOADS FAILED");
    return allOk ? 0 : 1;
}
