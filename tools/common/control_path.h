// Where a network's control socket is when nobody names one: the path a
// live run of orvanwl-sim listens at and wlacfg talks to by default.
#pragma once

#include <string>

namespace orvanwl::tools {

// $XDG_RUNTIME_DIR/orvanwl/control.sock when XDG_RUNTIME_DIR names an
// absolute directory, else /tmp/orvanwl-<uid>/control.sock.
std::string defaultControlPath();
// The environment variable wlacfg takes a socket path from.
constexpr const char* kControlEnvironment = "ORVANWL_CONTROL";

}  // namespace orvanwl::tools
