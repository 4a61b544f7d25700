// The machine-readable summary of a run (--json). Everything in it follows
// from the scenario and the seed, except the members under "wall", which
// measure the run itself.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/orvanwl-sim/report/report.h"

namespace orvanwl::sim {

std::string reportJson(const RunReport& report);
// The same, as a value (the HTML report carries it).
nlohmann::ordered_json summaryJson(const RunReport& report);

}  // namespace orvanwl::sim
