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
#include <vector>

#include "tools/orvanwl-sim/report/report.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

class Network;
struct Node;
class Timeline;
class WallLoop;
class Watch;

// Something that joins a run from outside the world (live links to the
// host's network stack, a control socket). started() comes once the network
// is built and its events scheduled, before the first event runs; finished()
// on every way out of the run (its end, an interrupt, an error), before the
// adapters are halted. Input it watches on the loop is handed over at its
// arrival's world time in a paced run, and between chunks of world time in
// a free-running one.
class RunExtension {
 public:
  virtual ~RunExtension() = default;
  virtual void started(Network& network, WallLoop& loop, Timeline& timeline) = 0;
  // What the run has watched (the timeline's sources), for the run's length;
  // given just before started().
  virtual void watching(const Watch& /*watch*/) {}
  // An adapter came up (its initialize handler succeeded), on its computer's
  // process: a protocol may bind to it and make requests at once.
  virtual void adapterUp(Node& /*node*/) {}
  virtual void finished() = 0;
};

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
  std::vector<RunExtension*> extensions;
  Micros seriesInterval = kDefaultSeriesInterval;  // the series' interval (before merges)
  bool ladders = false;                            // keep frames for the ladder (--report)
  std::vector<LadderRequest> ladderWindows;        // and these windows of them (--ladder)
};

// The build of the driver this program is linked with.
DriverBuild programBuild();

RunReport runScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace orvanwl::sim
