// The platform calls' way to the current host.
#pragma once

#include "platform/host/current_host.h"
#include "platform/host/platform_calls.h"

namespace orvanwl {

// The calls of the current host; throws NoCurrentHost naming `call` when no
// host is current.
inline PlatformCalls CallsOf(const char* call) { return PlatformCalls(CurrentHost::require(call)); }

}  // namespace orvanwl
