// The run as one self-contained HTML page (--report FILE.html): the summary
// (as --json writes it) with the network and the ladder windows as a data
// block, read by the page's own script, which draws it with Chart.js. Both
// scripts and the style sheet are in the page: it opens with no network.
#pragma once

#include <string>

#include "tools/orvanwl-sim/report/report.h"

namespace orvanwl::sim {

std::string reportHtml(const RunReport& report);

}  // namespace orvanwl::sim
