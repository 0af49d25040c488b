#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace clipora::standin {

// The slow network a person can ask for: a delay before each reply
// (`--delay`, a rule's `delay=`, scripts/run's CLIPORA_STANDIN_DELAY) and a
// rate for each body (`--rate`, CLIPORA_STANDIN_RATE). scripts/run checks
// its variables against the two limits below before anything is built, by
// reading them from this file: keep each on a line of its own, as written.
struct StandinLimits {
    static constexpr long long kMaxDelaySeconds = 3600;
    static constexpr long long kMaxBytesPerSecond = 1000000000;

    // Seconds, 0 to kMaxDelaySeconds, as digits with an optional decimal
    // part ("1.5"; no sign, exponent or blanks): the delay, to the
    // millisecond, or none.
    static std::optional<std::chrono::milliseconds> delay(std::string_view text);
    // Bytes a second, a whole number from 1 to kMaxBytesPerSecond written in
    // digits only, or none.
    static std::optional<std::size_t> rate(std::string_view text);
};

}  // namespace clipora::standin
