// The figures a user checks against the standard and against ns-3: throughput
// of saturated networks, the echo round trip and what a receive costs on the
// port, all in world time (deterministic, so asserted).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/orvanwl-sim/load.h"
#include "tools/orvanwl-sim/runner.h"

namespace orvanwl::sim {
namespace {

Scenario scenarioOf(const std::string& text) {
  LoadedScenario loaded = loadScenarioText(text, "figures.json", ".");
  if (!loaded.scenario) throw std::runtime_error(loaded.errors.front());
  return *loaded.scenario;
}

// The port accesses of `adapter` the shown timeline lists from `from` to `to`
// (world seconds).
size_t portAccesses(const std::string& shown, const std::string& adapter, double from, double to) {
  std::istringstream lines(shown);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double time = 0;
    std::string who;
    std::string what;
    if (!(fields >> time >> who >> what)) continue;
    if (who == adapter && what == "port" && time >= from && time < to) ++n;
  }
  return n;
}

// One 1514-byte frame received by the scenario runner's protocol: the driver
// indicates the header and the lookahead and the protocol takes only the rest
// with transfer data, so the port carries the frame's bytes about once.
TEST(Figures, AFullSizeReceiveReadsEachByteAboutOnce) {
  Scenario s = scenarioOf(R"({"duration": "3.2s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "once"}},
      {"name": "sta", "config": {"NetworkName": "once"}}],
    "traffic": [{"name": "one", "kind": "stream", "from": "sta", "to": "ap", "start": "3.05s",
                 "count": 1, "size": 1514}]})");
  std::ostringstream shown;
  RunOptions options;
  options.out = &shown;
  options.traced = {"ap"};
  RunReport report = runScenario(s, options);
  ASSERT_FALSE(report.aborted) << *report.aborted;
  ASSERT_EQ(report.flows[0].delivered, 1u);
  // The access point's host does nothing else from 3.05 s on: every access
  // there belongs to the receive (interrupt, drain, indication, transfer data,
  // the entry given back).
  size_t quiet = portAccesses(shown.str(), "ap", 3.0, 3.05);
  size_t accesses = portAccesses(shown.str(), "ap", 3.05, 3.2);
  EXPECT_EQ(quiet, 0u);
  // The frame's 1500 bytes after its Ethernet header, the 24-byte event, the
  // SNAP header and the block links come across the data port once each
  // (about 1560 reads); each of the receive's two dozen window transfers sets
  // the address (three writes). Reading the lookahead again, as a protocol
  // asking for transfer data from offset 0 does, costs some 240 more.
  EXPECT_GT(accesses, 1514u);
  EXPECT_LE(double(accesses) / 1514.0, 1.08) << accesses << " port accesses";
}

}  // namespace
}  // namespace orvanwl::sim
