/*
 * Builds the summary of a run as one JSON value and, for the text form, dumps it indented and then
 * folds the number arrays onto single lines. summaryJson() puts together what the helpers make of
 * each part of the RunReport; reportJson() and the HTML report both start from that value. Members
 * keep the order they are written in, because the type is ordered_json. Data that is absent shows
 * in two ways: some members are null, others (a flow's delay figures, a column of zeros) are left
 * out, and a reader has to allow for both.
 */
#include "tools/orvanwl-sim/report/json_report.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "tools/common/format.h"
#include "tools/orvanwl-sim/network/frames.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

using nlohmann::ordered_json;

// The summary's layout (summary.schema.json); one more on every change a
// reader of an older layout would misread.
constexpr int kSchemaVersion = 3;

// Both branches name ordered_json so that the conditional has a single type.
template <typename T>
ordered_json orNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json adapterJson(const AdapterReport& a) {
  ordered_json errors = ordered_json::array();
  for (const ErrorLogRecord& e : a.errorLog)
    errors.push_back(
        {{"time_us", e.time}, {"code", e.code}, {"values", e.values}, {"meaning", e.meaning}});
  // "-" as the BSSID and 0 as the channel stand for none and become null. The SSID goes in as raw
  // bytes, which are checked as UTF-8 only when dumped, so every dump of this value needs the
  // replace handler.
  return {{"name", a.name},
          {"state", a.state},
          {"bssid", a.bssid == "-" ? ordered_json(nullptr) : ordered_json(a.bssid)},
          {"ssid", orNull(a.ssidBytes)},
          {"channel", a.channel == 0 ? ordered_json(nullptr) : ordered_json(a.channel)},
          {"sent", a.sent},
          {"completed", a.completed},
          {"xmitOk", a.xmitOk},
          {"xmitError", a.xmitError},
          {"received", a.received},
          {"indicated", a.indicated},
          {"relayed", a.relayed},
          {"resets", a.resets},
          {"firmwareRevision", a.firmwareRevision},
          {"errorLog", errors},
          {"leftAtHalt", a.leftAtHalt},
          {"halted", a.halted}};
}

// The desc pointer must be set: it gives the name and the kind, and the kind decides which members
// follow the common ones.
ordered_json flowJson(const FlowResult& f) {
  ordered_json forms = ordered_json::array();
  for (FrameForm form : f.arrivedAs) forms.push_back(formName(form));
  ordered_json j = {{"name", f.desc->name},       {"sent", f.sent},
                    {"dropped", f.dropped},       {"notSent", f.notSent},
                    {"queueDrops", f.queueDrops}, {"delivered", f.delivered},
                    {"lost", f.lost()},           {"duplicates", f.duplicates},
                    {"byReceiver", f.byReceiver}, {"arrivedAs", forms}};
  if (f.desc->kind == TrafficKind::Echo) j["answered"] = f.answered;
  if (f.desc->kind == TrafficKind::Frame) j["unchanged"] = f.unchanged;
  // Guards the division, and leaves all three figures out when nothing was timed: a 0 would read
  // as a real delay. With a totalTime of 1000 over 4 timed, avgUs is 250.
  if (f.timed > 0) {
    j["minUs"] = f.minTime;
    j["avgUs"] = f.totalTime / f.timed;
    j["maxUs"] = f.maxTime;
  }
  if (f.desc->kind == TrafficKind::Stream || f.desc->kind == TrafficKind::Saturate)
    j["throughputKbps"] = f.throughputKbps();
  return j;
}

// True for an empty column as well, so putColumn() leaves that out too.
bool allZero(const std::vector<uint64_t>& column) {
  for (uint64_t v : column)
    if (v != 0) return false;
  return true;
}

// A column is left out when it is zero throughout: the summary stays small.
void putColumn(ordered_json& j, const char* name, const std::vector<uint64_t>& column) {
  if (!allZero(column)) j[name] = column;
}

ordered_json seriesJson(const Series& series) {
  ordered_json flows = ordered_json::array();
  for (const FlowSeries& f : series.flows) {
    ordered_json flow = {{"name", f.name}};
    // A flow with no frames in any interval keeps just its name and its histogram.
    if (!allZero(f.frames)) {
      ordered_json low = ordered_json::array(), median = ordered_json::array(),
                   high = ordered_json::array();
      for (const DelayCounts& delays : f.delays) {
        // The three figures are the lowest, the median and the highest delay, in that order. Where
        // there are none, null goes into all three columns, so that index k means the same
        // interval in each.
        std::optional<std::array<uint32_t, 3>> d = Series::delayFigures(delays);
        low.push_back(d ? ordered_json((*d)[0]) : ordered_json(nullptr));
        median.push_back(d ? ordered_json((*d)[1]) : ordered_json(nullptr));
        high.push_back(d ? ordered_json((*d)[2]) : ordered_json(nullptr));
      }
      flow["frames"] = f.frames;
      flow["bytes"] = f.bytes;
      flow["delayMinUs"] = low;
      flow["delayMedianUs"] = median;
      flow["delayMaxUs"] = high;
    }
    // Pairs of a bin's upper bound and its count, as in [[10,3],[20,5]].
    ordered_json histogram = ordered_json::array();
    for (const DelayBin& bin : series.delayHistogram(f))
      histogram.push_back({bin.upperUs, bin.count});
    flow["delayHistogram"] = histogram;
    flows.push_back(std::move(flow));
  }
  ordered_json radios = ordered_json::array();
  for (const RadioSeries& r : series.radios) {
    // Made an object from the start: with every column zero it is written as {}, not null, and
    // air.empty() below holds.
    ordered_json air = ordered_json::object();
    for (size_t k = 0; k < kAirKinds; ++k) putColumn(air, airKindName(AirKind(k)), r.airUs[k]);
    // Two members to begin with. The test for size() == 2 below relies on this to tell that
    // neither retries nor damagedFrames was added, so a new member here must change that number
    // too. Only the last radio can be left out; any other stays, even with nothing but zeros.
    ordered_json radio = {{"adapter", r.adapter}, {"airUs", air}};
    putColumn(radio, "retries", r.retries);
    putColumn(radio, "damagedFrames", r.damagedFrames);
    // Frames from an address no adapter has: only when there were some.
    if (&r == &series.radios.back() && radio.size() == 2 && air.empty()) continue;
    radios.push_back(std::move(radio));
  }
  ordered_json adapters = ordered_json::array();
  for (const AdapterSeries& a : series.adapters) {
    // The name stays even when all three columns are left out, so each adapter of the series has
    // an entry.
    ordered_json adapter = {{"name", a.name}};
    putColumn(adapter, "sendQueueMax", a.queueMax);
    putColumn(adapter, "sendQueueEnd", a.queueEnd);
    putColumn(adapter, "resets", a.resets);
    adapters.push_back(std::move(adapter));
  }
  return {{"intervalUs", series.interval},
          {"requestedIntervalUs", series.requestedInterval},
          {"cap", series.cap},
          {"count", series.count},
          {"flows", flows},
          {"radios", radios},
          {"adapters", adapters}};
}

// Writes each array that holds only numbers (and nulls) on one line: the
// series' columns stay readable and the file small.
std::string numberArraysOnOneLine(const std::string& text) {
  // One pass over text that dump() wrote, so outside a string each "[" opens an array and has its
  // "]". Strings are stepped over whole, or a bracket in a name would be taken for an array. An
  // array of 1 and null, spread over four lines, comes out as [1,null].
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      // A string, copied as it is (escapes included).
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // From the opening quote at i to the closing one at end, both included: for "ab" with i = 5,
      // end is 8 and 4 characters are copied.
      out.append(text, i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (c == '[') {
      size_t end = i + 1;
      bool numbers = true;
      while (end < text.size() && text[end] != ']') {
        char d = text[end];
        // The characters of numbers (sign, point and exponent included), of null, and of the space
        // between items. A quote, a brace, an inner "[" or the first letter of true or false ends
        // the attempt.
        if (!(std::isdigit(static_cast<unsigned char>(d)) || d == ',' || d == ' ' || d == '\n' ||
              d == '-' || d == '.' || d == 'e' || d == 'E' || d == '+' || d == 'n' || d == 'u' ||
              d == 'l')) {
          numbers = false;
          break;
        }
        ++end;
      }
      // Needs the closing "]" to have been reached, not just the end of the text.
      if (numbers && end < text.size()) {
        out += '[';
        bool first = true;
        std::string item;
        // Runs up to and including the "]", which puts out the last item as a comma does the
        // others. In an empty array no item is gathered, so it stays [].
        for (size_t k = i + 1; k <= end; ++k) {
          char d = text[k];
          if (d == ',' || d == ']') {
            if (!item.empty()) {
              if (!first) out += ",";
              out += item;
              first = false;
            }
            item.clear();
          } else if (d != ' ' && d != '\n') {
            item += d;
          }
        }
        out += ']';
        i = end + 1;
        continue;
      }
    }
    // An array that is not all numbers lands here too: just its "[" is copied and the scan goes on
    // inside. That is how the outer array of a histogram stays on several lines while each of its
    // pairs gets one.
    out += c;
    ++i;
  }
  return out;
}

ordered_json afterDurationJson(const RunReport& report) {
  // Null when the report has no figures from after the duration.
  if (!report.afterDuration) return nullptr;
  const AfterDuration& after = *report.afterDuration;
  ordered_json adapters = ordered_json::array();
  for (const AfterDuration::Adapter& a : after.adapters)
    adapters.push_back({{"name", a.name},
                        {"sent", a.sent},
                        {"completed", a.completed},
                        {"xmitOk", a.xmitOk},
                        {"xmitError", a.xmitError},
                        {"received", a.received},
                        {"indicated", a.indicated},
                        {"relayed", a.relayed},
                        {"resets", a.resets},
                        {"errorLogEntries", a.errorLogEntries}});
  ordered_json flows = ordered_json::array();
  for (const AfterDuration::Flow& f : after.flows)
    flows.push_back({{"name", f.name}, {"sent", f.sent}, {"delivered", f.delivered}});
  // These two are in seconds, from microseconds: a duration of 1,500,000 gives 1.5.
  return {{"fromSeconds", double(report.duration) / 1e6},
          {"toSeconds", double(after.end) / 1e6},
          {"framesOnAir", after.framesOnAir},
          {"adapters", adapters},
          {"traffic", flows}};
}

}  // namespace

// The indent must be made of spaces: the folding knows only spaces and newlines between items, and
// a tab would leave every indented array unfolded.
std::string reportJson(const RunReport& report) {
  // An SSID is bytes: what is not UTF-8 in it is shown as U+FFFD.
  return numberArraysOnOneLine(
             summaryJson(report).dump(2, ' ', false, ordered_json::error_handler_t::replace)) +
         "\n";
}

nlohmann::ordered_json summaryJson(const RunReport& report) {
  ordered_json timeline = ordered_json::array();
  for (const TimelineEvent& e : report.timeline) {
    ordered_json entry = {{"time_us", e.time}, {"adapter", e.adapter}, {"event", e.text}};
    // Most readers can do without an empty string, so the member is there only when it says
    // something.
    if (!e.detail.empty()) entry["detail"] = e.detail;
    timeline.push_back(entry);
  }
  ordered_json adapters = ordered_json::array();
  for (const AdapterReport& a : report.adapters) adapters.push_back(adapterJson(a));
  ordered_json flows = ordered_json::array();
  for (const FlowResult& f : report.flows) flows.push_back(flowJson(f));
  ordered_json expectations = ordered_json::array();
  for (const ExpectationResult& e : report.expectations)
    expectations.push_back({{"expectation", e.what},
                            {"reached", e.reached},
                            {"passed", e.passed},
                            {"found", e.detail}});
  ordered_json connections = ordered_json::array();
  for (const ConnectionChange& c : report.connections)
    connections.push_back({{"time_us", c.time},
                           {"adapter", c.adapter},
                           {"connected", c.connected},
                           {"bssid", macText(c.bssid)}});
  // World time in seconds, used again for the ratio under "wall": 30,000,000 µs is 30, and with 2
  // seconds of wall time worldPerWall is 15.
  double world = double(report.duration) / 1e6;
  // Null when nothing was captured. With a capture, the null is one level down: "error" has it
  // when there was no error.
  ordered_json capture = nullptr;
  if (report.capture)
    capture = {{"file", *report.capture},
               {"frames", report.framesCaptured},
               {"error", orNull(report.captureError)}};
  // Null unless the report has live links.
  ordered_json live = nullptr;
  if (report.live) {
    ordered_json links = ordered_json::array();
    for (const LiveLinkReport& l : report.live->links)
      links.push_back({{"adapter", l.adapter},
                       {"netns", l.netns},
                       {"ifname", l.ifname},
                       {"fromKernel", l.fromKernel},
                       {"toDriver", l.toDriver},
                       {"tooShort", l.tooShort},
                       {"tooLong", l.tooLong},
                       {"notRunning", l.notRunning},
                       {"fromDriver", l.fromDriver},
                       {"toKernel", l.toKernel},
                       {"kernelRefused", l.kernelRefused},
                       {"kernelToDriverP99_us", orNull(l.kernelToDriverP99)},
                       {"driverToKernelP99_us", orNull(l.driverToKernelP99)}});
    // The percentiles over all links come from the report itself, since they cannot be worked out
    // from those of the single links.
    live = {{"links", links},
            {"kernelToDriverP99_us", orNull(report.live->kernelToDriverP99)},
            {"driverToKernelP99_us", orNull(report.live->driverToKernelP99)},
            {"kernelToDriverFrames", report.live->kernelToDriverFrames},
            {"driverToKernelFrames", report.live->driverToKernelFrames}};
  }
  // A planned duration of kForever is written as null, not as a huge number. The ratio under
  // "wall" is 0.0 when no wall time was measured, because dump() would write the infinity of a
  // division by zero as null. The name "page" must stay free at this level: reportHtml() adds its
  // own member under it.
  ordered_json j = {
      {"schemaVersion", kSchemaVersion},
      {"scenario", report.scenario},
      {"file", report.file},
      {"build", report.build},
      {"seed", report.seed},
      {"worldSeconds", world},
      {"plannedWorldSeconds", report.plannedDuration == kForever
                                  ? ordered_json(nullptr)
                                  : ordered_json(double(report.plannedDuration) / 1e6)},
      {"passed", report.passed()},
      // A run stopped for an output it could not write stopped early too.
      {"aborted", orNull(report.aborted ? report.aborted : report.outputLost)},
      {"interrupted", orNull(report.interrupted)},
      {"adapters", adapters},
      {"traffic", flows},
      {"expectations", expectations},
      {"connections", connections},
      {"timeline", timeline},
      {"capture", capture},
      {"live", live},
      {"series", seriesJson(report.series)},
      {"afterDuration", afterDurationJson(report)},
      {"wall",
       {{"seconds", report.wallSeconds},
        {"worldPerWall", report.wallSeconds > 0 ? world / report.wallSeconds : 0.0}}}};
  return j;
}

}  // namespace orvanwl::sim
