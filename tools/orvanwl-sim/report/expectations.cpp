/*
 * Judges a scenario's expectations against the report of a finished run and gives one result for
 * each, with a text of what was wanted and what was found. evaluate() takes the kinds in turn: it
 * words the expectation, looks up the figures, sets passed and detail, and then lets dueAt()
 * overrule the verdict if the run stopped too early. Figures counted at the end come from the
 * snapshot at the scenario's end where there is one; connections and leaks are read from the whole
 * run.
 */
#include "tools/orvanwl-sim/report/expectations.h"

#include <cctype>

#include "tools/common/format.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

// Bounds of 3 and 5 give "at least 3 and at most 5"; a missing bound is left out, and with neither
// the text is empty.
std::string bounds(std::optional<uint64_t> atLeast, std::optional<uint64_t> atMost) {
  std::string out;
  if (atLeast) out += "at least " + std::to_string(*atLeast);
  if (atMost) out += std::string(out.empty() ? "" : " and ") + "at most " + std::to_string(*atMost);
  return out;
}

// Both bounds are inclusive, and a missing one does not limit.
bool within(uint64_t value, std::optional<uint64_t> atLeast, std::optional<uint64_t> atMost) {
  return (!atLeast || value >= *atLeast) && (!atMost || value <= *atMost);
}

// The BSSID an expectation names: an adapter's address, or a BSSID as written.
std::string bssidNamed(const Scenario& s, const std::string& name) {
  // Adapter names are tried first, so a name that is an adapter's is never parsed as an address.
  if (const AdapterSpec* a = s.adapter(name)) return macText(*a->card.mac);
  if (auto bssid = parseMac(name)) return macText(*bssid);  // the validator saw to it
  return name;
}

}  // namespace

// Marks `r` not reached when the run ended before `due`, keeping what was
// found so far. `settled`: a pass found before then stands (a connection made).
void dueAt(ExpectationResult& r, Micros due, const RunReport& report, bool settled = false) {
  // A run that ends exactly at the due time has reached it. Call this after detail is filled in,
  // since the text found so far is appended to the new one.
  if (report.duration >= due || (settled && r.passed)) return;
  r.reached = false;
  r.passed = false;
  r.detail = "the run ended at " + formatTime(report.duration) + " s, before it was due; so far " +
             r.detail;
}

std::vector<ExpectationResult> evaluate(const Scenario& s, const RunReport& report) {
  std::vector<ExpectationResult> out;
  const Expectations& e = s.expect;
  // What is counted at the end is due at the end the file gives, and judged
  // on the figures then: those the run took there when it went on past it
  // (a longer --duration, or forever, however it stopped), otherwise those
  // at its duration. A run that stopped before then did not reach it.
  Micros end = s.fileDuration;
  const std::vector<AdapterReport>& adapters =
      report.atScenarioEnd ? report.atScenarioEnd->adapters : report.adapters;
  const std::vector<FlowResult>& flows =
      report.atScenarioEnd ? report.atScenarioEnd->flows : report.flows;
  auto adapter = [&](const std::string& name) -> const AdapterReport* {
    for (const AdapterReport& a : adapters)
      if (a.name == name) return &a;
    return nullptr;
  };
  for (const ConnectedExpectation& c : e.connected) {
    ExpectationResult r;
    r.what = c.adapter + " connected" + (c.to ? " to " + *c.to : "") +
             (c.after ? " after " + formatTime(c.after) + " s" : "") + " by " + formatTime(c.by) +
             " s";
    std::optional<std::string> wanted;
    if (c.to) wanted = bssidNamed(s, *c.to);
    // The first matching connection decides. With a deadline of 10 s, one first made at 12 s fails
    // and the detail says when it came; changes before the "after" time are passed over.
    for (const ConnectionChange& change : report.connections) {
      if (change.adapter != c.adapter || !change.connected || change.time < c.after) continue;
      if (wanted && macText(change.bssid) != *wanted) continue;
      r.passed = change.time <= c.by;
      r.detail = "connected to " + macText(change.bssid) + " at " + formatTime(change.time) + " s";
      break;
    }
    if (r.detail.empty())
      r.detail = "never connected" + std::string(wanted ? " to " + *wanted : "");
    // A connection made in time stands even if the run stops early: made at 3 s and due by 10 s,
    // it still passes when the run ends at 5 s.
    dueAt(r, c.by, report, true);
    out.push_back(r);
  }
  for (const DeliveredExpectation& d : e.delivered) {
    ExpectationResult r;
    r.what = "traffic '" + d.traffic + "' delivered " + bounds(d.atLeast, d.atMost) +
             (d.unchanged ? ", every frame unchanged" : "");
    for (const FlowResult& f : flows) {
      if (f.desc->name != d.traffic) continue;
      r.passed =
          within(f.delivered, d.atLeast, d.atMost) && (!d.unchanged || f.unchanged == f.delivered);
      r.detail = std::to_string(f.delivered) + " delivered of " + std::to_string(f.sent) + " sent";
      if (d.unchanged) r.detail += ", " + std::to_string(f.unchanged) + " unchanged";
    }
    dueAt(r, end, report);
    out.push_back(r);
  }
  for (const CounterExpectation& c : e.counters) {
    ExpectationResult r;
    r.what = c.adapter + " " + c.counter + " " + bounds(c.atLeast, c.atMost);
    if (const AdapterReport* a = adapter(c.adapter)) {
      // A counter the report does not have is judged as 0, so it can satisfy an upper bound.
      uint64_t value = a->counter(c.counter).value_or(0);
      r.passed = within(value, c.atLeast, c.atMost);
      r.detail = c.counter + " is " + std::to_string(value);
    }
    dueAt(r, end, report);
    out.push_back(r);
  }
  for (const ErrorLogExpectation& l : e.errorLog) {
    ExpectationResult r;
    r.what = l.adapter + " error log holds " + hexText(l.code, 8);
    if (l.values) {
      r.what += " with values";
      for (uint32_t v : *l.values) r.what += " " + hexText(v, 2);
    }
    if (l.atLeast > 1) r.what += " at least " + std::to_string(l.atLeast) + " times";
    uint64_t found = 0;
    if (const AdapterReport* a = adapter(l.adapter)) {
      // Values, where given, must equal the entry's whole list, in order and length; without them
      // the code alone decides.
      for (const ErrorLogRecord& entry : a->errorLog)
        if (entry.code == l.code && (!l.values || entry.values == *l.values)) ++found;
      r.detail = std::to_string(found) + " such entries of " + std::to_string(a->errorLog.size());
    }
    // An adapter missing from the report leaves found at 0, which fails for any atLeast above 0.
    r.passed = found >= l.atLeast;
    dueAt(r, end, report);
    out.push_back(r);
  }
  for (const RevisionExpectation& x : e.firmwareRevision) {
    ExpectationResult r;
    r.what = x.adapter + " runs firmware revision " + hexText(x.revision, 4);
    if (const AdapterReport* a = adapter(x.adapter)) {
      r.passed = a->firmwareRevision == x.revision;
      r.detail = "the card booted revision " + hexText(a->firmwareRevision, 4);
    }
    dueAt(r, end, report);
    out.push_back(r);
  }
  if (e.noLeaks) {
    ExpectationResult r;
    r.what = "every adapter gives everything back at halt";
    r.passed = true;
    // Reads the final report and not the snapshot, because what is left is known only at halt; for
    // the same reason there is no due time to check.
    for (const AdapterReport& a : report.adapters) {
      for (const std::string& left : a.leftAtHalt) {
        r.passed = false;
        r.detail += (r.detail.empty() ? "" : "; ") + a.name + ": " + left;
      }
    }
    if (r.detail.empty()) r.detail = "nothing left";
    out.push_back(r);
  }
  return out;
}

}  // namespace orvanwl::sim
