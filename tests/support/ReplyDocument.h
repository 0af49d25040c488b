#pragma once

#include "platform/foundation/Document.h"
#include "platform/foundation/Value.h"

namespace clipora::test {

// A document holding `value`, as a parser would have made it from the same
// reply, for handing a made-up reply to a request's delegate. Only the
// kinds a reply holds are taken (null, flags, numbers, texts, arrays,
// dictionaries); any other kind becomes null.
platform::Document documentOf(const platform::Value& value);

}  // namespace clipora::test
