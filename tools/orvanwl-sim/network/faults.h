// The faults a scenario tries, at their times: the firmware hangs or falls
// silent, the card is taken out of its computer (at once or at a port access)
// or put back, an adapter's radio leaves the air (or comes back), allocations
// of the adapter's computer fail, its interrupt line sticks, card memory
// answers a second read differently, a flash cell never programs.
#pragma once

#include <functional>
#include <string>

#include "tools/orvanwl-sim/network/actions.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

class Faults {
 public:
  Faults(Network& network, Timeline& timeline, Actions& actions)
      : network_(network), timeline_(timeline), actions_(actions) {}

  void apply(const FaultSpec& fault);

 private:
  // Ends a fault `lasting` from now (never when it lasts to the run's end),
  // saying `text` then.
  void until(Node& node, Micros lasting, std::function<void()> end, std::string text);

  Network& network_;
  Timeline& timeline_;
  Actions& actions_;
};

}  // namespace orvanwl::sim
