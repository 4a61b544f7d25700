/*
 * Looks up a scenario's adapters and traffic by exact name, giving the first match or null, and
 * names the driver build, which is the first adapter's.
 */
#include "tools/orvanwl-sim/scenario.h"

namespace orvanwl::sim {

const AdapterSpec* Scenario::adapter(const std::string& name) const {
  for (const AdapterSpec& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

const TrafficSpec* Scenario::trafficNamed(const std::string& name) const {
  for (const TrafficSpec& t : traffic)
    if (t.name == name) return &t;
  return nullptr;
}

// With no adapters there is no first one to ask, so the answer is SelfEnumerating.
DriverBuild Scenario::build() const {
  return adapters.empty() ? DriverBuild::SelfEnumerating : adapters.front().build;
}

std::string buildName(DriverBuild build) {
  return build == DriverBuild::SelfEnumerating ? "self-enumerating" : "resource-list";
}

}  // namespace orvanwl::sim
