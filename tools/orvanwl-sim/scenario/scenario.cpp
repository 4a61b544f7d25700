/*
 * Looks up adapters and traffic items of a parsed scenario by name, and gives build and traffic
 * kinds their file names. A lookup returns a pointer into the scenario's own vector, null when no
 * name matches.
 */
#include "tools/orvanwl-sim/scenario/scenario.h"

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

// Takes the first adapter's build for all; without adapters it answers self-enumerating.
DriverBuild Scenario::build() const {
  return adapters.empty() ? DriverBuild::SelfEnumerating : adapters.front().build;
}

std::string buildName(DriverBuild build) {
  return build == DriverBuild::SelfEnumerating ? "self-enumerating" : "resource-list";
}

const char* kindName(TrafficKind kind) {
  switch (kind) {
    case TrafficKind::Echo:
      return "echo";
    case TrafficKind::Stream:
      return "stream";
    case TrafficKind::Saturate:
      return "saturate";
    case TrafficKind::Broadcast:
      return "broadcast";
    case TrafficKind::Frame:
      return "frame";
  }
  return "?";
}

}  // namespace orvanwl::sim
