#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clipora::standin {

// How the stand-in misbehaves for one path (see StandinServer::setKnob).
// Fields left at their defaults change nothing.
struct StandinKnob {
    // Applies only to requests of this method ("POST"); any when absent. A
    // knob for one method and one for another on the same path are kept
    // side by side.
    std::optional<std::string> method;
    // Wait this long before the reply (the server side waits; a stop ends
    // the wait at once).
    std::chrono::milliseconds delay{0};
    // Keep the request unanswered until StandinServer::releaseHeld() or the
    // server stops.
    bool hold = false;
    // Answer with this status instead of running the path's handler. The
    // body is `body` when set, else an HTML error page.
    int status = 0;
    // Answer with this body (status 200 unless `status`) instead of running
    // the handler.
    std::optional<std::string> body;
    // Replace the reply's Content-Type.
    std::optional<std::string> contentType;
    // Extra reply headers (replacing those of the same name).
    std::vector<std::pair<std::string, std::string>> headers;
    // Announce the whole body's length but send only this many bytes of it,
    // then close the connection.
    std::optional<std::size_t> truncateAfter;
    // Send the head at once and wait this long before sending the body.
    std::chrono::milliseconds bodyDelay{0};
    // A slow link: the body goes out this many bytes at a time, each piece
    // its own TLS record (so the client can hand it on as it arrives), with
    // `trickleInterval` between pieces. 0: at full speed.
    std::size_t tricklePiece = 0;
    std::chrono::milliseconds trickleInterval{100};
    // A reply that never ends: its body (the handler's, or `body`) is sent
    // again and again, without a length, until the client goes or the
    // server stops (at `tricklePiece` bytes a time when set).
    bool endless = false;
    // Close the connection once the request is read, without an answer (not
    // even a head) and without acting on it, as a server does whose idle
    // close meets the request.
    bool drop = false;
    // Run the path's handler (the post is stored, the share made) and then
    // close the connection without an answer, as a network does that loses
    // the reply after the service took the request.
    bool dropAfterHandling = false;
    // The knob lets this many of its requests pass untouched before it
    // applies: with `delay`, a chosen request (the third post, say) is
    // answered late.
    int after = 0;
    // Applies to this many requests and is then dropped; negative: always.
    int times = -1;
};

}  // namespace clipora::standin
