// The end of a run in words: a table per adapter, the traffic results, the
// expectations and the ratio of world time to wall time.
#pragma once

#include <string>
#include <vector>

#include "tools/orvanwl-sim/report/report.h"

namespace orvanwl::sim {

std::vector<std::string> adapterTable(const RunReport& report);
std::vector<std::string> trafficTable(const RunReport& report);
// What the run did after its duration (report.afterDuration must hold it).
std::vector<std::string> afterDurationLines(const RunReport& report);
std::vector<std::string> summaryLines(const RunReport& report);

}  // namespace orvanwl::sim
