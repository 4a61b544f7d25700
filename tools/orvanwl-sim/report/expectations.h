// The scenario's expectations checked against what the run found.
#pragma once

#include <vector>

#include "tools/orvanwl-sim/report/report.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

std::vector<ExpectationResult> evaluate(const Scenario& scenario, const RunReport& report);

}  // namespace orvanwl::sim
