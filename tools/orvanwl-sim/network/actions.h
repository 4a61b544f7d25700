// The scenario's actions (adapter starts, sends, utility requests, faults)
// as world events at their own world times.
//
// An action for a computer is handed to that computer's process (Host::post)
// when its time comes: it runs there as soon as the computer runs no handler,
// as NDIS would queue a request behind the handler in progress, and makes
// its driver calls at once, charging that computer's time only. Other
// computers go on meanwhile, each at its own time, so a long action (an
// adapter's initialize handler, a firmware update) holds up nobody else.
// An action for no computer (a change of the air) runs in the event itself.
#pragma once

#include <functional>

#include "platform/host/host.h"
#include "sim/core/world.h"

namespace orvanwl::sim {

class Actions {
 public:
  explicit Actions(World& world) : world_(world) {}

  // Runs `action` at `when` (or now, if that has passed), on `host`'s
  // process when one is given.
  void at(Micros when, Host* host, std::function<void()> action);
  void soon(Host* host, std::function<void()> action) { at(world_.now(), host, std::move(action)); }

 private:
  World& world_;
};

}  // namespace orvanwl::sim
