// The faults a scenario tries, at their times: the firmware hangs, the card
// is taken out of its computer (or put back), an adapter's radio leaves the
// air (or comes back), allocations of the adapter's computer fail.
#pragma once

#include "tools/orvanwl-sim/actions.h"
#include "tools/orvanwl-sim/network.h"
#include "tools/orvanwl-sim/scenario.h"
#include "tools/orvanwl-sim/timeline.h"

namespace orvanwl::sim {

class Faults {
 public:
  Faults(Network& network, Timeline& timeline, Actions& actions)
      : network_(network), timeline_(timeline), actions_(actions) {}

  void apply(const FaultSpec& fault);

 private:
  Network& network_;
  Timeline& timeline_;
  Actions& actions_;
};

}  // namespace orvanwl::sim
