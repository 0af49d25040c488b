#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/html/HTMLParserLaunch.h"
#include "platform/html/HTMLParserWire.h"

// One request on a parser that is the caller's: the request sent, the
// answer read as the parser writes it.
namespace clipora::platform::htmlparser {

// How one request on a parser went.
enum class Exchanged {
    answered,
    failed,
    unsent,  // the parser had ended before it took the request (killed while it waited, say)
};

// One request on a parser that is the caller's: its answer read into
// `buffer`, `size` bytes of it.
Exchanged exchangeOn(Parser& parser, std::string_view request, Clock::time_point deadline, std::size_t maxAnswer,
                     std::string& buffer, std::size_t& size);

}  // namespace clipora::platform::htmlparser
