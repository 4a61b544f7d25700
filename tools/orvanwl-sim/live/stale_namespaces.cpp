/*
 * Finds namespaces left by runs whose process is gone and deletes them with ip. runOfNamespace()
 * reads the process number out of a name, processGone() asks the kernel about it, and
 * staleNamespaces() joins the two into a sorted list. removeStaleNamespaces() works through that
 * list and reports a line for each outcome.
 */
#include "tools/orvanwl-sim/live/stale_namespaces.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>

#include "tools/orvanwl-sim/live/command.h"

namespace orvanwl::sim::live {

namespace {

// Where ip keeps the named network namespaces.
constexpr const char* kNamespaceDirectory = "/run/netns";
constexpr std::string_view kPrefix = "orvanwl-";

bool processGone(pid_t pid) {
  if (pid == getpid()) return true;  // this process has made none yet
  // Signal 0 delivers nothing and only checks the process. Just ESRCH means gone: EPERM comes from
  // a live process of another user.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string runNamespacePrefix(pid_t pid) { return std::string(kPrefix) + std::to_string(pid); }

std::optional<pid_t> runOfNamespace(const std::string& name) {
  std::string_view rest(name);
  if (rest.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  // The first dash ends the number, so an adapter name may hold dashes: "orvanwl-1234-sta-1" gives
  // 1234. An empty number or an empty adapter name is refused.
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  std::string_view digits = rest.substr(0, dash);
  // As a run writes it: decimal digits, no sign, no leading zero.
  if (digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parsed in a wider type so that a number beyond pid_t is refused rather than cut to some other
  // process's number. Zero cannot get here, as a leading 0 is refused above.
  long long pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() ||
      pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return pid_t(pid);
}

std::vector<StaleNamespace> staleNamespaces(const std::set<std::string>& keep) {
  std::vector<StaleNamespace> out;
  std::error_code error;
  // With the error code, a missing directory gives an empty loop, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kNamespaceDirectory, error)) {
    std::string name = entry.path().filename().string();
    if (keep.count(name) != 0) continue;
    auto pid = runOfNamespace(name);
    if (pid && processGone(*pid)) out.push_back({name, *pid});
  }
  std::sort(out.begin(), out.end(),
            [](const StaleNamespace& a, const StaleNamespace& b) { return a.name < b.name; });
  return out;
}

CleanupResult removeStaleNamespaces(const std::set<std::string>& keep) {
  CleanupResult result;
  for (const StaleNamespace& stale : staleNamespaces(keep)) {
    std::string run = "its run, process " + std::to_string(stale.pid) + ", is gone";
    // The number may have gone to a new process since the list was made; such a namespace is
    // skipped without a line and without clearing ok.
    if (!processGone(stale.pid)) continue;
    CommandResult r = runCommand({"ip", "netns", "delete", stale.name});
    if (r.ok()) {
      result.lines.push_back("removed the network namespace " + stale.name + " (" + run + ")");
    } else {
      // One failure does not stop the loop; the remaining namespaces are still tried.
      result.ok = false;
      result.lines.push_back("cannot remove the network namespace " + stale.name + ": " +
                             (r.output.empty() ? "ip netns delete failed" : r.output));
    }
  }
  if (result.lines.empty())
    result.lines.push_back("no network namespace of an earlier live run is left to remove");
  return result;
}

}  // namespace orvanwl::sim::live
