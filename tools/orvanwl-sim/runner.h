// Runs a validated scenario: assembles the network, schedules the adapters'
// starts, the air changes, the traffic, the utility requests and the faults
// as world events, lets world time pass to the end of the scenario, takes
// every adapter's final state through its OIDs, halts every adapter and
// checks the expectations.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "tools/orvanwl-sim/report.h"
#include "tools/orvanwl-sim/scenario.h"

namespace orvanwl::sim {

struct RunOptions {
  std::ostream* out = nullptr;  // the timeline and the summary; null: nothing shown
  bool progress = false;        // keep a progress line below the timeline (a terminal)
  // Plain progress lines for a long run, at most one a second (standard
  // error, when the words do not go to a terminal); null: none.
  std::ostream* progressLog = nullptr;
  std::set<std::string> traced;     // adapters whose port accesses are shown
  bool debug = false;               // show the driver's debug prints
  bool realtime = false;            // tie the world clock to the wall clock
  std::optional<std::string> pcap;  // write the air capture there ("-": standard output)
  // Asked between chunks of world time: a reason stops the run there (a
  // signal), and the run ends as it would at its end, with what it found.
  std::function<std::optional<std::string>()> stopRequested;
};

// The build of the driver this program is linked with.
DriverBuild programBuild();

RunReport runScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace orvanwl::sim
