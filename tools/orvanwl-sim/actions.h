// The scenario's actions (adapter starts, sends, utility requests, faults)
// as world events. A computer calls its driver's handlers one at a time, so
// an action for a computer that is inside a handler when its time comes (the
// world runs events in the middle of handlers) waits until the handler has
// returned, trying again every few microseconds of world time.
//
// The computers share the one thread of the simulation: an action that runs
// while another computer is inside a handler runs nested in it, and that
// computer's handler goes on (its busy wait stretched) only when the action
// is done. That is right for short actions (a send, a query) and keeps them
// on time while another computer busy-waits for long (a firmware update).
// Long actions (an adapter's initialize handler, some 200 ms of busy waits)
// are made exclusive: they wait until no computer is inside a handler.
#pragma once

#include <functional>

#include "platform/host/host.h"
#include "platform/host/world.h"

namespace orvanwl::sim {

class Actions {
 public:
  static constexpr Micros kBusyRetry = 10;

  // `anyBusy` tells whether any computer is inside a handler.
  Actions(World& world, std::function<bool()> anyBusy)
      : world_(world), anyBusy_(std::move(anyBusy)) {}

  // Runs `action` at `when` (or now, if that has passed), once `host` (if
  // any) runs no handler, or once no computer does when `exclusive`.
  void at(Micros when, Host* host, std::function<void()> action, bool exclusive = false);
  void soon(Host* host, std::function<void()> action) { at(world_.now(), host, std::move(action)); }

 private:
  void attempt(Host* host, std::function<void()> action, bool exclusive);

  World& world_;
  std::function<bool()> anyBusy_;
};

}  // namespace orvanwl::sim
