/*
 * Turns a RunReport into lines of text for the end of a run. summaryLines puts the whole text
 * together, taking the indented tables from adapterTable and trafficTable and the part about late
 * work from afterDurationLines. Nothing here prints or changes the report: the lines go back to
 * the caller, and Run::run sends them to its console. The report has to be filled in first, wall
 * time included, so the run asks for these lines as its last step.
 */
#include "tools/orvanwl-sim/report/summary.h"

#include <cstdio>

#include "tools/common/text_table.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

// Two decimals keep differences of 10 microseconds visible: 1234 us becomes "1.23".
std::string milliseconds(Micros us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", double(us) / 1000.0);
  return text;
}

}  // namespace

std::vector<std::string> adapterTable(const RunReport& report) {
  TextTable t({"adapter", "state", "BSSID", "SSID", "ch", "sent", "completed", "tx ok", "tx err",
               "indicated", "relayed", "resets"});
  for (const AdapterReport& a : report.adapters) {
    // Channel 0 stands for no channel and prints as "-"; Run::reportOf sets a channel only once it
    // has a BSSID.
    t.row({a.name, a.state, a.bssid, a.ssid, a.channel ? std::to_string(a.channel) : "-",
           std::to_string(a.sent), std::to_string(a.completed), std::to_string(a.xmitOk),
           std::to_string(a.xmitError), std::to_string(a.indicated), std::to_string(a.relayed),
           std::to_string(a.resets)});
  }
  return t.lines();
}

std::vector<std::string> trafficTable(const RunReport& report) {
  TextTable t({"traffic", "kind", "sent", "dropped", "delivered", "lost", "dup", "min ms", "avg ms",
               "max ms", "kbit/s"});
  for (const FlowResult& f : report.flows) {
    // Guards the average below against division by zero: a flow with no timed deliveries shows "-"
    // in all three time columns.
    bool timed = f.timed > 0;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", f.throughputKbps());
    std::string kind = kindName(f.desc->kind);
    if (f.desc->kind == TrafficKind::Frame) {
      kind += " " + formName(f.desc->form);
      // Names the arrival forms only when at least one delivered frame changed on its way: 10
      // delivered with 10 unchanged adds nothing, 10 with 7 unchanged does.
      if (f.delivered > 0 && f.unchanged < f.delivered) {
        kind += " (arrived as";
        for (FrameForm form : f.arrivedAs) kind += " " + formName(form);
        kind += ")";
      }
    }
    // The dropped column adds up three separate counters. Broadcast flows show "-" for lost, and
    // only Stream and Saturate flows show a rate, though it is formatted for each flow.
    t.row({f.desc->name, kind, std::to_string(f.sent),
           std::to_string(f.dropped + f.notSent + f.queueDrops), std::to_string(f.delivered),
           f.desc->kind == TrafficKind::Broadcast ? "-" : std::to_string(f.lost()),
           std::to_string(f.duplicates), timed ? milliseconds(f.minTime) : "-",
           timed ? milliseconds(f.totalTime / f.timed) : "-", timed ? milliseconds(f.maxTime) : "-",
           f.desc->kind == TrafficKind::Stream || f.desc->kind == TrafficKind::Saturate
               ? std::string(rate)
               : "-"});
  }
  return t.lines();
}

// The counts are the growth between the two sets of figures that Run::endFigures compares, one
// taken at the duration and one after the halt.
std::vector<std::string> afterDurationLines(const RunReport& report) {
  const AfterDuration& after = *report.afterDuration;
  std::vector<std::string> out;
  std::string head = "after " + formatTime(report.duration) +
                     " s (finishing the work in progress, then the halt, to " +
                     formatTime(after.end) + " s): ";
  if (after.empty()) {
    out.push_back(head + "nothing more counted");
    return out;
  }
  out.push_back(head + "counted apart, not in the figures above nor in the capture:");
  out.push_back("  " + std::to_string(after.framesOnAir) + " frames on the air");
  for (const AfterDuration::Adapter& a : after.adapters) {
    std::string counts;
    // Leaves out zero counters and puts a comma only between those shown: sent 3, completed 0, tx
    // ok 2 gives "sent 3, tx ok 2".
    auto add = [&](const char* name, uint64_t value) {
      if (value != 0)
        counts += (counts.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(value);
    };
    add("sent", a.sent);
    add("completed", a.completed);
    add("tx ok", a.xmitOk);
    add("tx err", a.xmitError);
    add("received", a.received);
    add("indicated", a.indicated);
    add("relayed", a.relayed);
    add("resets", a.resets);
    add("error log entries", a.errorLogEntries);
    // An adapter whose counters all stayed at zero gets no line.
    if (!counts.empty()) out.push_back("  " + a.name + ": " + counts);
  }
  for (const AfterDuration::Flow& f : after.flows)
    if (f.sent != 0 || f.delivered != 0)
      out.push_back("  traffic '" + f.name + "': sent " + std::to_string(f.sent) + ", delivered " +
                    std::to_string(f.delivered));
  return out;
}

std::vector<std::string> summaryLines(const RunReport& report) {
  std::vector<std::string> out;
  out.push_back("");
  out.push_back("adapters at " + formatTime(report.duration) + " s:");
  for (const std::string& line : adapterTable(report)) out.push_back("  " + line);
  // Filled while the adapters are halted, so one that was not running then has nothing to list.
  for (const AdapterReport& a : report.adapters)
    for (const std::string& left : a.leftAtHalt)
      out.push_back("  " + a.name + " did not give back at halt: " + left);
  if (!report.flows.empty()) {
    out.push_back("");
    out.push_back("traffic (times are round trips for echoes, one way otherwise):");
    for (const std::string& line : trafficTable(report)) out.push_back("  " + line);
  }
  // Absent when an exception ended the run before its end figures were worked out.
  if (report.afterDuration) {
    out.push_back("");
    for (const std::string& line : afterDurationLines(report)) out.push_back(line);
  }
  // An aborted run is not evaluated, so it has no expectations to list here.
  if (!report.expectations.empty()) {
    out.push_back("");
    out.push_back("expectations:");
    for (const ExpectationResult& e : report.expectations) {
      // Reached is tested first, so an expectation that never came due is not shown as FAIL.
      const char* verdict = !e.reached ? "  not reached  " : e.passed ? "  pass  " : "  FAIL  ";
      out.push_back(verdict + e.what + " (" + e.detail + ")");
    }
  }
  out.push_back("");
  if (report.aborted) out.push_back("the run stopped early: " + *report.aborted);
  if (report.outputLost)
    out.push_back("the run stopped at " + formatTime(report.duration) +
                  " s: " + *report.outputLost + "; what it found until then");
  // The overrun is explained only when nothing else ended the run, since each of the other causes
  // has its own line.
  if (report.interrupted)
    out.push_back("the run was interrupted at " + formatTime(report.duration) + " s (" +
                  *report.interrupted + "): what it found until then");
  else if (report.duration > report.plannedDuration && !report.aborted && !report.outputLost)
    out.push_back("the run went past its " + formatDuration(report.plannedDuration) + " to " +
                  formatTime(report.duration) +
                  " s: an event due before the end was still running (world time passes while "
                  "the driver busy-waits inside a handler)");
  size_t notReached = 0;
  for (const ExpectationResult& e : report.expectations) notReached += e.reached ? 0 : 1;
  if (notReached > 0)
    out.push_back("warning: " + std::to_string(notReached) +
                  " expectations not reached: the run ended before they were due");
  if (report.capture) {
    std::string name = *report.capture == "-" ? "standard output" : *report.capture;
    std::string frames = std::to_string(report.framesCaptured) + " frames";
    // On a capture error, captureKept tells whether the partial output stays or the temporary file
    // was dropped and the named file left untouched.
    out.push_back(!report.captureError ? "capture: " + name + " (" + frames + ")"
                  : report.captureKept
                      ? "capture: cannot write " + name + ": " + *report.captureError + " (" +
                            frames + " captured, not all written)"
                      : "capture: cannot write " + name + ": " + *report.captureError + " (" +
                            frames + " captured; " + name + " is left as it was)");
  }
  char ratio[160];
  double world = double(report.duration) / 1e6;
  // 20 s of world time in 0.5 s of wall time gives 40.0; a wall time of zero prints 0.0 instead of
  // dividing by it.
  std::snprintf(ratio, sizeof ratio,
                "%.3f s of world time in %.3f s of wall time: %.1f times as fast as real time",
                world, report.wallSeconds,
                report.wallSeconds > 0 ? world / report.wallSeconds : 0.0);
  out.push_back(ratio);
  // The order decides: an interrupted or stopped run is named as such, whatever its expectations
  // say.
  out.push_back(report.interrupted  ? "result: interrupted"
                : report.outputLost ? "result: stopped"
                : report.passed()   ? "result: pass"
                                    : "result: FAIL");
  return out;
}

}  // namespace orvanwl::sim
