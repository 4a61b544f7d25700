// Which network wlacfg talks to when no socket is named: the live runs of
// orvanwl-sim each listen in the default directory at a socket named after
// the run; with one running there wlacfg talks to it, with several it asks
// which (--network NAME, or --socket PATH).
#pragma once

#include <string>
#include <vector>

namespace orvanwl::wlacfg {

struct Context;

struct RunningNetwork {
  std::string name;  // the socket's name without ".sock"
  std::string path;
};

struct NetworksFound {
  std::vector<RunningNetwork> running;  // a network listens at each
  std::vector<std::string> stale;       // sockets nobody listens at (runs that ended)
};

NetworksFound findNetworks(const std::string& directory);

// The socket of `c`: --socket, else --network NAME in the default directory,
// else $ORVANWL_CONTROL, else the one network running in the default
// directory. Throws Failure: exit 2 when several run and none is named, 3
// when none does (or none of that name).
std::string socketOf(const Context& c);

}  // namespace orvanwl::wlacfg
