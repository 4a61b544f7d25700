/*
 * Answers questions about a run from its recorded figures: a counter by name, whether anything
 * moved after the duration, whether the run passed, and which report belongs to an adapter.
 */
#include "tools/orvanwl-sim/report/report.h"

namespace orvanwl::sim {

std::optional<uint64_t> AdapterReport::counter(const std::string& name) const {
  if (name == "sent") return sent;
  if (name == "completed") return completed;
  if (name == "xmitOk") return xmitOk;
  if (name == "xmitError") return xmitError;
  if (name == "received") return received;
  if (name == "indicated") return indicated;
  if (name == "relayed") return relayed;
  if (name == "resets") return resets;
  if (name == "errorLogEntries") return errorLog.size();
  return std::nullopt;
}

bool AfterDuration::empty() const {
  if (framesOnAir != 0) return false;
  for (const Adapter& a : adapters)
    if (a.sent || a.completed || a.xmitOk || a.xmitError || a.received || a.indicated ||
        a.relayed || a.resets || a.errorLogEntries)
      return false;
  for (const Flow& f : flows)
    if (f.sent || f.delivered) return false;
  return true;
}

// An expectation that was not reached counts neither way, so a run with no expectations passes
// unless it was aborted, interrupted or lost an output.
bool RunReport::passed() const {
  if (aborted || interrupted || outputLost) return false;
  for (const ExpectationResult& e : expectations)
    if (e.reached && !e.passed) return false;
  return true;
}

// The pointer leads into `adapters` and holds only while that vector is unchanged.
const AdapterReport* RunReport::adapter(const std::string& name) const {
  for (const AdapterReport& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

}  // namespace orvanwl::sim
