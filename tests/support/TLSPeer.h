#pragma once

// Forwarding header: the class lives in the loopback library (tools/loopback).
#include "tools/loopback/TLSPeer.h"

namespace clipora::test {
using loopback::TLSPeer;
}  // namespace clipora::test
