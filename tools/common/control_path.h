// Where the control sockets of running networks are when nobody names one:
// each live run of orvanwl-sim listens in one directory at a socket named
// after the run, and wlacfg looks there for the networks that run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::tools {

// $XDG_RUNTIME_DIR/orvanwl when XDG_RUNTIME_DIR names an absolute directory,
// else /tmp/orvanwl-<uid>.
std::string defaultControlDirectory();
// The name of a run: its scenario's name in lower-case letters, digits and
// '-' (at most 40 of them; "orvanwl" when none is left), then '-' and the
// process id: "live-ibss-14455".
std::string runName(std::string_view scenario, long pid);
// The socket a run named `name` listens at by default: the default
// directory, then NAME.sock.
std::string runControlPath(const std::string& name);
// The sockets in the default directory (files ending in ".sock"), by name;
// whether a network listens at each is for the caller to find out.
std::vector<std::string> controlSocketsIn(const std::string& directory);
// NAME for DIRECTORY/NAME.sock.
std::string socketName(const std::string& path);
// The environment variable wlacfg takes a socket path from.
constexpr const char* kControlEnvironment = "ORVANWL_CONTROL";

}  // namespace orvanwl::tools
