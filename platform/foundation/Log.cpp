/*
 * Formats log messages and sends them on. write() turns line breaks into escapes, then, under one
 * process-wide mutex, gives the line to every live Capture and then to the installed sink or, with
 * none, to standard error. All functions share one LogState that is never freed. A Capture adds
 * itself to the list in its constructor and removes itself in its destructor under that same
 * mutex, so write() never reaches a destroyed capture. Each capture also has its own mutex that
 * guards the lines it has collected.
 */
#include "platform/foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace clipora::platform {

namespace {

// Every field is guarded by `mutex`. `captures` holds raw pointers; the Capture objects add and
// remove themselves.
struct LogState {
    std::mutex mutex;
    Log::Sink sink;
    std::vector<Log::Capture*> captures;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: logging works during static destruction
    return *s;
}

// Line breaks would split one message over several log lines.
std::string oneLine(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        // For example "a\nb" (three characters) becomes the four characters a, backslash, n, b.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void Log::write(std::string_view message) {
    std::string line = oneLine(message);
    // The whole line reaches each capture and the sink under the lock, so messages from different
    // threads never interleave. A sink that logs would lock this non-recursive mutex a second
    // time.
    std::lock_guard lock(state().mutex);
    for (Capture* capture : state().captures) capture->add(line);
    if (state().sink) {
        state().sink(line);
    } else {
        writeToStandardError(line);
    }
}

void Log::writeToStandardError(std::string_view message) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // The remainder gives the milliseconds within the current second, padded below to three
    // digits: 7 becomes "007" and 42 becomes "042".
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::string line = localTimeStamp(seconds) + "." + (millis < 100 ? (millis < 10 ? "00" : "0") : "") +
                       std::to_string(millis) + " clipora[" + std::to_string(getpid()) + ":" +
                       std::to_string(syscall(SYS_gettid)) + "] " + std::string(message) + "\n";
    // The line is written with one fwrite and flushed at once, so it shows up whole and without
    // delay.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string Log::localTimeStamp(std::time_t seconds) {
    std::tm local{};
    // localtime_r fills the caller's own tm, so threads that stamp at the same time do not share a
    // static buffer.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return stamp;
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(state().mutex);
    // The old sink is moved out before the new one goes in, so the caller gets it back intact.
    Sink previous = std::move(state().sink);
    state().sink = std::move(sink);
    return previous;
}

Log::Capture::Capture() {
    std::lock_guard lock(state().mutex);
    state().captures.push_back(this);
}

Log::Capture::~Capture() {
    std::lock_guard lock(state().mutex);
    auto& captures = state().captures;
    // Erase-remove drops this capture's pointer; later writes no longer reach it.
    captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
}

std::vector<std::string> Log::Capture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool Log::Capture::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void Log::Capture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void Log::Capture::add(const std::string& message) {
    std::lock_guard lock(mutex_);
    lines_.push_back(message);
}

}  // namespace clipora::platform
