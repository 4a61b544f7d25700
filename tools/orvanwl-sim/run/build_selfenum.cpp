// This program runs the self-enumerating build of the driver.
#include "tools/orvanwl-sim/run/runner.h"

namespace orvanwl::sim {
DriverBuild programBuild() { return DriverBuild::SelfEnumerating; }
}  // namespace orvanwl::sim
