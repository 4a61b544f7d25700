// Checks what the parser cannot see value by value: names that must be
// unique or must exist, times within the run, card resources that would
// overlap on one computer, and sizes the traffic generator can build.
#pragma once

#include <string>
#include <vector>

#include "tools/orvanwl-sim/scenario/problems.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

Problems validate(const Scenario& scenario);

// What a valid scenario asks that the network cannot give: more stations on
// an access point's network than its firmware takes associations (128), or
// than its relay knows (the driver's station table, 64). One line each.
std::vector<std::string> capacityWarnings(const Scenario& scenario);

// The counters a counter expectation can name (summary.h).
bool knownCounter(const std::string& name);

}  // namespace orvanwl::sim
