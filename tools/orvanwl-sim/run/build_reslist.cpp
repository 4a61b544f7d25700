// This program runs the resource-list build of the driver.
#include "tools/orvanwl-sim/run/runner.h"

namespace orvanwl::sim {
DriverBuild programBuild() { return DriverBuild::ResourceList; }
}  // namespace orvanwl::sim
