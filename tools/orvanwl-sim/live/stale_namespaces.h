// Network namespaces that earlier live runs made and could not remove: a
// run killed with SIGKILL leaves its "orvanwl-PID-ADAPTER" namespaces (with
// only lo in them; its TAP interfaces went with its process). They are
// found by their names: the prefix the runs give them and the number of a
// process that is gone. A namespace whose process runs is never one of them
// (a live run going on), nor one a scenario names (given, left in place).
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanwl::sim::live {

struct StaleNamespace {
  std::string name;  // "orvanwl-1234-sta1"
  pid_t pid = 0;     // the run that made it, gone
};

// The name a live run of process `pid` gives its namespaces before the
// adapter's: "orvanwl-PID".
std::string runNamespacePrefix(pid_t pid);

// The run's process number in a name the runs make, "orvanwl-PID-ADAPTER";
// none for any other name.
std::optional<pid_t> runOfNamespace(const std::string& name);

// The namespaces of earlier runs whose process is gone, but those in `keep`;
// in name order. This process counts as gone: it has made none yet.
std::vector<StaleNamespace> staleNamespaces(const std::set<std::string>& keep);

// Removes the namespaces of earlier runs (as found by staleNamespaces, each
// looked at again just before): one line per namespace removed or not
// removed, and whether all went.
struct CleanupResult {
  std::vector<std::string> lines;
  bool ok = true;
};
CleanupResult removeStaleNamespaces(const std::set<std::string>& keep);

}  // namespace orvanwl::sim::live
