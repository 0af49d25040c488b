#pragma once

#include "platform/foundation/Value.h"

namespace clipora::platform {

// Equality as the platform's number objects answer it: bools, integers and
// reals compare by numeric value, exactly (true, 1 and 1.0 are equal;
// 2^53 + 1 and the real 2^53 are not); any other pair compares as ==
// (Value's own == keeps the kinds apart). For choices read from a file that
// may write a number either way.
bool isEqualToNumber(const Value& a, const Value& b);

}  // namespace clipora::platform
