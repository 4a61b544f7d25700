// The machine-readable summary of a run (--json). Everything in it follows
// from the scenario and the seed, except the members under "wall", which
// measure the run itself.
#pragma once

#include <string>

#include "tools/orvanwl-sim/report/report.h"

namespace orvanwl::sim {

std::string reportJson(const RunReport& report);

}  // namespace orvanwl::sim
