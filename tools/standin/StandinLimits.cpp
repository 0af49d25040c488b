#include "tools/standin/StandinLimits.h"

#include <algorithm>

namespace clipora::standin {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of digits no greater than `limit`, or none (read digit by
// digit, so no number is too long to be refused).
std::optional<long long> atMost(std::string_view digits, long long limit) {
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::chrono::milliseconds> StandinLimits::delay(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) return std::nullopt;
    const auto seconds = atMost(whole, kMaxDelaySeconds);
    if (!seconds) return std::nullopt;
    const bool fractionZero = std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
    if (*seconds == kMaxDelaySeconds && !fractionZero) return std::nullopt;
    // Milliseconds from the first three decimals, rounded by the fourth.
    long long millis = 0;
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (fraction.size() > 3 && fraction[3] >= '5') ++millis;
    return std::chrono::milliseconds(*seconds * 1000 + millis);
}

std::optional<std::size_t> StandinLimits::rate(std::string_view text) {
    if (!allDigits(text)) return std::nullopt;
    const auto value = atMost(text, kMaxBytesPerSecond);
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

}  // namespace clipora::standin
