#include "tools/orvanwl-sim/run/runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "oid/wla_oids.h"
#include "tools/common/answers.h"
#include "tools/common/format.h"
#include "tools/orvanwl-sim/network/actions.h"
#include "tools/orvanwl-sim/network/console.h"
#include "tools/orvanwl-sim/network/driver_view.h"
#include "tools/orvanwl-sim/network/error_meanings.h"
#include "tools/orvanwl-sim/network/faults.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/network/traffic.h"
#include "tools/orvanwl-sim/network/utility.h"
#include "tools/orvanwl-sim/network/wall_loop.h"
#include "tools/orvanwl-sim/network/watch.h"
#include "tools/orvanwl-sim/report/expectations.h"
#include "tools/orvanwl-sim/report/output_file.h"
#include "tools/orvanwl-sim/report/summary.h"
#include "tools/orvanwl-sim/run/progress_pacer.h"
#include "tools/orvanwl-sim/scenario/time_text.h"
#ifdef ORVANWL_HAVE_PCAP
#include "sim/air/pcap_capture.h"
#endif

namespace orvanwl::sim {

namespace {

// World time run between two looks at the progress line.
constexpr Micros kChunk = 100'000;
constexpr double kProgressAfterSeconds = 0.5;
// World time the computers get at the end to finish what they are doing.
constexpr Micros kFinishLimit = 2'000'000;
// Progress lines that stay (a log): for runs of more than a few seconds.
constexpr double kLogAfterSeconds = 3.0;
constexpr double kLogEverySeconds = 1.0;

std::string placement(const AdapterSpec& desc) {
  const CardSpec& c = desc.card;
  std::string where;
  switch (c.bus) {
    case CardBus::PcCard:
      where = "PC Card";
      break;
    case CardBus::Isa:
      where = "ISA";
      break;
    case CardBus::Pci:
      where = "PCI " + std::to_string(c.pciBus) + ":" + std::to_string(c.pciDevice);
      break;
  }
  where += ", ports " + hexText(c.ioBase, 3) + ", IRQ " + std::to_string(c.irq);
  for (const ConfigKey& key : desc.config) {
    where += "; " + key.name + " ";
    if (!key.value)
      where += "absent";
    else if (auto* n = std::get_if<uint32_t>(&*key.value))
      where += std::to_string(*n);
    else
      where += "\"" + escapedText(std::get<std::string>(*key.value)) + "\"";
  }
  return where;
}

uint32_t queryNumber(Node& node, uint32_t oid) {
  RequestResult r = node.host->query(*node.id, oid, 4);
  return r.status == NDIS_STATUS_SUCCESS ? le32(r.buffer, 0) : 0;
}

std::vector<uint8_t> queryBytes(Node& node, uint32_t oid, ULONG length) {
  RequestResult r = node.host->query(*node.id, oid, length);
  if (r.status != NDIS_STATUS_SUCCESS) return {};
  r.buffer.resize(std::min<size_t>(r.bytesDone, r.buffer.size()));
  return r.buffer;
}

// Counts the frames on the air, for the figures.
class AirFrameCount final : public AirObserver {
 public:
  explicit AirFrameCount(Air& air) : air_(air) { air_.addObserver(this); }
  ~AirFrameCount() { air_.removeObserver(this); }
  AirFrameCount(const AirFrameCount&) = delete;
  AirFrameCount& operator=(const AirFrameCount&) = delete;

  void frameOnAir(const AirFrame&) override { ++frames_; }
  bool readsFcs() const override { return false; }
  bool readsHeardBy() const override { return false; }
  uint64_t frames() const { return frames_; }

 private:
  Air& air_;
  uint64_t frames_ = 0;
};

#ifdef ORVANWL_HAVE_PCAP
// The capture, held by value for the length of the run.
struct Capture final : PcapCapture {
  using PcapCapture::PcapCapture;
};
#endif

class Run {
 public:
  Run(const Scenario& s, const RunOptions& o)
      : scenario_(s),
        options_(o),
        console_(o.out, o.progress),
        network_(s),
        timeline_(network_.world(), console_, nameWidth(s)),
        watch_(network_, timeline_, WatchOptions{o.traced, o.debug}),
        actions_(network_.world()),
        traffic_(s, network_, actions_),
        utility_(network_, timeline_, [this] { watch_.look(); }),
        faults_(network_, timeline_, actions_),
        airFrames_(network_.air()) {}

  RunReport run() {
    auto wallStart = std::chrono::steady_clock::now();
    RunReport report;
    report.scenario = scenario_.name;
    report.file = scenario_.file;
    report.seed = scenario_.seed;
    report.build = buildName(scenario_.build());
    report.plannedDuration = scenario_.duration;
    console_.line("scenario " + scenario_.name + ": " + std::to_string(scenario_.adapters.size()) +
                  " adapters, " + formatDuration(scenario_.duration) + " of world time, seed " +
                  std::to_string(scenario_.seed) + ", " + report.build + " driver");
    if (!scenario_.description.empty()) console_.line(lineText(scenario_.description));
#ifdef ORVANWL_HAVE_PCAP
    std::optional<OutputFile> captureFile;
    std::optional<Capture> capture;
    if (options_.pcap) {
      // "-": a live stream on standard output, for a reader such as wireshark -k -i -.
      if (*options_.pcap == "-") {
        capture.emplace(network_.air(), stdout);
      } else {
        // A file is written under a temporary name and put in place when whole.
        captureFile.emplace(*options_.pcap);
        if (captureFile->openError())
          throw std::runtime_error("cannot write capture " + *options_.pcap + ": " +
                                   *captureFile->openError());
        capture.emplace(network_.air(), captureFile->writePath());
      }
      report.capture = *options_.pcap;
      capture_ = &*capture;
    }
#endif
    World& world = network_.world();
    SeriesRecorder series(network_, scenario_, options_.seriesInterval);
    traffic_.setObserver(&series);
    std::optional<LadderRecorder> ladder;
    if (options_.ladders) ladder.emplace(network_, options_.ladderWindows);
    for (const HiddenPair& pair : scenario_.air.hidden) report.hidden.emplace_back(pair.a, pair.b);
    try {
      schedule();
      world.setWallWait(&loop_);
      for (RunExtension* extension : options_.extensions) {
        extension->watching(watch_);
        extension->started(network_, loop_, timeline_);
        started_.push_back(extension);
      }
      world.setRealtime(options_.realtime);
      auto lastProgress = std::chrono::steady_clock::now();
      ProgressPacer logPacer(kLogAfterSeconds, kLogEverySeconds);
      // A run longer than its scenario (a longer --duration, or forever)
      // stops at the scenario's end for a moment, for the figures its
      // expectations are judged on.
      bool pastScenarioEnd = scenario_.fileDuration < scenario_.duration;
      while (world.now() < scenario_.duration) {
        if (auto why = options_.stopRequested ? options_.stopRequested() : std::nullopt) {
          report.interrupted = *why;
          timeline_.add("run", "interrupted: " + *why);
          break;
        }
        if (auto lost = lostOutput(report)) {
          report.outputLost = *lost;
          timeline_.add("run", "stopped: " + *lost);
          break;
        }
        Micros until = std::min(world.now() + kChunk, scenario_.duration);
        if (pastScenarioEnd && !report.atScenarioEnd && world.now() < scenario_.fileDuration)
          until = std::min(until, scenario_.fileDuration);
        world.runUntil(until);
        // A paced run takes outside input as it arrives; a free-running one
        // between chunks.
        if (!options_.realtime) loop_.poll();
        watch_.look();
        timeline_.settle();
        series.lookAtResets(world.now());
        if (ladder) ladder->lookAt(timeline_.events());
        if (pastScenarioEnd && !report.atScenarioEnd && world.now() >= scenario_.fileDuration)
          report.atScenarioEnd = figures();
        auto now = std::chrono::steady_clock::now();
        double wall = std::chrono::duration<double>(now - wallStart).count();
        if (options_.progressLog && logPacer.due(wall))
          *options_.progressLog << "orvanwl-sim: world " << formatTime(world.now()) << " s of "
                                << formatDuration(scenario_.duration) << " after " << int(wall)
                                << " s of wall time" << std::endl;
        if (options_.progress && wall > kProgressAfterSeconds &&
            now - lastProgress > std::chrono::milliseconds(100)) {
          lastProgress = now;
          char text[128];
          if (scenario_.duration == kForever)
            std::snprintf(text, sizeof text, "[world %.1f s, until stopped]",
                          double(world.now()) / 1e6);
          else
            std::snprintf(text, sizeof text, "[world %.1f s of %.1f s, %.0f%%]",
                          double(world.now()) / 1e6, double(scenario_.duration) / 1e6,
                          100.0 * double(world.now()) / double(scenario_.duration));
          console_.progress(text);
        }
      }
      stopExtensions();
      world.setRealtime(false);
      report.duration = world.now();
      // The figures end here; the capture too. What the computers still
      // finish and the halt are counted apart.
      Figures atDuration = figures();
      series.lookAtResets(world.now());
      report.series = series.finish(report.duration);
      traffic_.stop();
#ifdef ORVANWL_HAVE_PCAP
      if (capture) capture->close();
#endif
      finishWorkInProgress();
      finish(report);
      endFigures(report, atDuration);
    } catch (const std::exception& error) {
      stopExtensions();
      world.setRealtime(false);
      report.duration = world.now();
      report.aborted = error.what();
      timeline_.add("run", std::string("stopped: ") + error.what());
    }
#ifdef ORVANWL_HAVE_PCAP
    if (capture) {
      capture_ = nullptr;
      report.framesCaptured = capture->frames();
      report.captureError = capture->close();
      if (captureFile && !captureFile->inPlace()) {
        // A capture that could not be written whole is not put in place.
        if (report.captureError) {
          captureFile->discard();
          report.captureKept = false;
        } else if (auto error = captureFile->commit()) {
          report.captureError = *error;
          report.captureKept = false;
        }
      }
    }
#endif
    console_.clearProgress();
    timeline_.settle(true);
    report.timeline = timeline_.events();
    traffic_.setObserver(nullptr);
    // A run stopped by an error has its series up to where it stopped.
    if (report.aborted) {
      series.lookAtResets(world.now());
      report.series = series.finish(std::max(report.duration, world.now()));
    }
    if (ladder) report.ladders = ladder->finish(report.timeline);
    report.connections = watch_.connections();
    if (!report.afterDuration) report.flows = traffic_.results();
    if (!report.aborted) report.expectations = evaluate(scenario_, report);
    report.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    for (const std::string& line : summaryLines(report)) console_.line(line);
    return report;
  }

 private:
  // What the run writes as it goes and can no longer write: the capture, or
  // the timeline (a reader that went away, a full disk). Either stops the run
  // at this chunk; the summary and the JSON are still written where they can be.
  std::optional<std::string> lostOutput(RunReport& report) const {
#ifdef ORVANWL_HAVE_PCAP
    if (capture_ != nullptr && capture_->error()) {
      std::string where = *options_.pcap == "-" ? "standard output" : *options_.pcap;
      return "the capture cannot be written to " + where + ": " + *capture_->error();
    }
#endif
    if (options_.out != nullptr) {
      errno = 0;
      if (!options_.out->flush()) {
        report.wordsLost = errno != 0 ? std::strerror(errno) : "a write failed";
        return "the run's words cannot be written: " + *report.wordsLost;
      }
    }
    return std::nullopt;
  }

  static size_t nameWidth(const Scenario& s) {
    size_t width = 3;
    for (const AdapterSpec& a : s.adapters) width = std::max(width, a.name.size());
    return width;
  }

  void schedule() {
    // Faults first, so that a fault due at the same time as an adapter's
    // start is in place when it starts.
    for (const FaultSpec& f : scenario_.faults) {
      Node& node = network_.node(f.adapter);
      actions_.at(f.at, node.host, [this, &f] { faults_.apply(f); });
    }
    for (auto& node : network_.nodes()) {
      Node* n = node.get();
      actions_.at(n->desc->start, n->host, [this, n] { start(*n); });
    }
    for (const AirChange& c : scenario_.air.changes) {
      actions_.at(c.at, nullptr, [this, &c] {
        network_.setLink(c.link);
        std::string text = "link " + c.link.from + (c.link.both ? " <-> " : " -> ") + c.link.to;
        if (c.link.loss) text += ", loss " + std::to_string(int(*c.link.loss * 100 + 0.5)) + "%";
        if (c.link.signalDbm) text += ", signal " + std::to_string(*c.link.signalDbm) + " dBm";
        timeline_.add("air", text);
      });
    }
    traffic_.schedule();
    for (const RequestSpec& r : scenario_.requests) {
      Node& node = network_.node(r.adapter);
      actions_.at(r.at, node.host, [this, &r] { utility_.run(r); });
    }
  }

  void start(Node& node) {
    timeline_.add(node.name, "initializing: " + placement(*node.desc));
    node.hostAdapter = node.host->adapterCount();  // the id the host gives the new adapter
    AddAdapterResult result = node.host->addAdapter(network_.setup(node));
    watch_.look();
    if (!result.ok()) {
      node.initializeFailed = true;
      std::vector<std::string> left = node.host->adapter(result.id).problems;
      timeline_.add(node.name, "initialize failed: " + hexText(result.status, 8), left);
      return;
    }
    node.hostAdapter = result.id;
    node.id = result.id;
    std::vector<uint8_t> flash = queryBytes(node, OID_WLA_FLASH_ID, 2);
    std::vector<uint8_t> config =
        queryBytes(node, OID_WLA_GET_CONFIGURATION, WLA_CONFIG_RECORD_SIZE);
    std::vector<uint8_t> domain = queryBytes(node, OID_WLA_REG_DOMAIN, 1);
    std::string text =
        "adapter up: station address " + macText(node.host->adapter(*node.id).currentAddress);
    if (config.size() == WLA_CONFIG_RECORD_SIZE)
      networkTypes_[&node] = config[WLA_CONFIG_NETWORK_TYPE];
    if (config.size() == WLA_CONFIG_RECORD_SIZE)
      text += ", firmware revision " + hexText(le16(config, WLA_CONFIG_FIRMWARE_REVISION), 4) +
              ", network type " + std::to_string(config[WLA_CONFIG_NETWORK_TYPE]);
    if (flash.size() == 2)
      text += ", flash " + hexText(le16(flash, 0), 4) + " (" + flashChipName(le16(flash, 0)) + ")";
    if (domain.size() == 1) text += ", domain " + regDomainName(domain[0]);
    timeline_.add(node.name, text);
    traffic_.bind(node);
    for (RunExtension* extension : started_) extension->adapterUp(node);
  }

  // The counters of every adapter, the traffic results and the frames on
  // the air now, read without letting world time pass (a computer may be in
  // the middle of a handler).
  Figures figures() {
    Figures f;
    f.time = network_.world().now();
    for (auto& node : network_.nodes()) f.adapters.push_back(countersOf(*node, f.time));
    f.flows = traffic_.results();
    f.framesOnAir = airFrames_.frames();
    return f;
  }

  AdapterReport countersOf(Node& node, Micros until) {
    AdapterReport a;
    a.name = node.name;
    a.firmwareRevision = node.firmware->imageInfo().revision;
    a.address = macText(node.address);
    a.host = node.desc->host;
    a.relayed = node.mac->framesRelayed();
    EndpointCounts counts = traffic_.counts(node);
    a.sent = counts.sent;
    a.received = counts.received;
    if (node.id) {
      if (node.running()) {
        DriverView driver(node);
        a.xmitOk = driver.xmitOk();
        a.xmitError = driver.xmitError();
      }
      a.completed = node.host->completionCount(*node.id);
      a.indicated = watch_.indications(node);
      a.resets = node.host->adapter(*node.id).resets;
    }
    if (auto type = networkTypes_.find(&node); type != networkTypes_.end())
      a.networkType = type->second;
    for (const ErrorLogEntry& e : node.host->errorLog().entries()) {
      if (!node.hostAdapter || e.adapter != node.hostAdapter || e.time > until) continue;
      std::vector<uint32_t> values(e.values.begin(), e.values.end());
      a.errorLog.push_back(
          ErrorLogRecord{e.time, e.code, values, describeErrorLogEntry(e.code, values)});
    }
    return a;
  }

  // The run is over: its report's counters and traffic are those at the
  // duration, and what grew after it is counted apart.
  void endFigures(RunReport& report, const Figures& atDuration) {
    Figures atEnd = figures();
    AfterDuration after;
    after.end = atEnd.time;
    after.framesOnAir = atEnd.framesOnAir - atDuration.framesOnAir;
    for (size_t i = 0; i < report.adapters.size(); ++i) {
      AdapterReport& shown = report.adapters[i];
      const AdapterReport& then = atDuration.adapters[i];
      const AdapterReport& now = atEnd.adapters[i];
      // The transmit counters as the driver answered just before its halt.
      after.adapters.push_back(AfterDuration::Adapter{
          .name = shown.name,
          .sent = now.sent - then.sent,
          .completed = now.completed - then.completed,
          .xmitOk = shown.xmitOk - std::min(shown.xmitOk, then.xmitOk),
          .xmitError = shown.xmitError - std::min(shown.xmitError, then.xmitError),
          .received = now.received - then.received,
          .indicated = now.indicated - then.indicated,
          .relayed = now.relayed - then.relayed,
          .resets = now.resets - then.resets,
          .errorLogEntries = now.errorLog.size() - then.errorLog.size()});
      shown.sent = then.sent;
      shown.completed = then.completed;
      shown.xmitOk = then.xmitOk;
      shown.xmitError = then.xmitError;
      shown.received = then.received;
      shown.indicated = then.indicated;
      shown.relayed = then.relayed;
      shown.resets = then.resets;
      shown.firmwareRevision = then.firmwareRevision;
      shown.errorLog = then.errorLog;
    }
    for (size_t i = 0; i < atEnd.flows.size(); ++i)
      after.flows.push_back(AfterDuration::Flow{
          .name = atEnd.flows[i].desc->name,
          .sent = atEnd.flows[i].sent - atDuration.flows[i].sent,
          .delivered = atEnd.flows[i].delivered - atDuration.flows[i].delivered});
    report.flows = atDuration.flows;
    report.afterDuration = std::move(after);
  }

  // The state as the driver answers now, with the counters (the transmit
  // counters as it answers them).
  AdapterReport reportOf(Node& node) {
    AdapterReport a = countersOf(node, kForever);
    a.bssid = "-";
    a.ssid = "-";
    if (!node.id) {
      a.state = node.initializeFailed   ? "initialize failed"
                : node.card->inserted() ? "not started"
                                        : "no card";
      return a;
    }
    a.state = watch_.connected(node) ? "connected" : "disconnected";
    std::vector<uint8_t> bssid = queryBytes(node, OID_WLA_BSSID, 6);
    if (bssid.size() == 6 && bssid[0] != 0)
      a.bssid = macText(std::span<const uint8_t, 6>(bssid.data(), 6));
    std::vector<uint8_t> ssid = queryBytes(node, OID_WLA_SSID, 33);
    if (ssid.size() > 1) {
      a.ssid = ssidText(std::span<const uint8_t>(ssid.data(), ssid.size() - 1));
      a.ssidBytes = std::string(ssid.begin(), ssid.end() - 1);
    }
    std::vector<uint8_t> channel = queryBytes(node, OID_WLA_CHANNEL, 1);
    if (channel.size() == 1 && a.bssid != "-") a.channel = channel[0];
    a.xmitOk = queryNumber(node, OID_GEN_XMIT_OK);
    a.xmitError = queryNumber(node, OID_GEN_XMIT_ERROR);
    return a;
  }

  // Computers run at their own times: at the end one may be in the middle of
  // a handler or an action (an adapter's initialize, say). Each finishes what
  // it is doing, as a computer does before it shuts down; world time runs on
  // for that only, and at most kFinishLimit.
  // Outside input ends with the run's time; the world then runs free.
  void stopExtensions() noexcept {
    while (!started_.empty()) {
      RunExtension* extension = started_.back();
      started_.pop_back();
      try {
        extension->finished();
      } catch (const std::exception& error) {
        timeline_.add("run", std::string("could not end outside input: ") + error.what());
      }
    }
    network_.world().setWallWait(nullptr);
  }

  void finishWorkInProgress() {
    World& world = network_.world();
    Micros limit = world.now() + kFinishLimit;
    auto busy = [&] {
      for (Host* host : network_.hosts())
        if (host->inHandler() || !host->idle()) return true;
      return false;
    };
    while (busy() && world.nextEventTime() <= limit && world.step()) {
    }
  }

  void finish(RunReport& report) {
    for (auto& node : network_.nodes()) report.adapters.push_back(reportOf(*node));
    // Halt every adapter that runs, as the system does when it shuts down.
    for (size_t i = 0; i < network_.nodes().size(); ++i) {
      Node& node = *network_.nodes()[i];
      if (!node.running()) continue;
      watch_.look();
      node.halting = true;
      std::vector<std::string> left = node.host->halt(*node.id);
      node.halted = true;
      report.adapters[i].halted = true;
      report.adapters[i].leftAtHalt = left;
      timeline_.add(node.name,
                    left.empty() ? "halted: everything given back"
                                 : "halted, but not everything was given back",
                    left);
    }
    watch_.look();
  }

  const Scenario& scenario_;
  const RunOptions& options_;
  Console console_;
  Network network_;
  Timeline timeline_;
  Watch watch_;
  Actions actions_;
  Traffic traffic_;
  Utility utility_;
  Faults faults_;
  AirFrameCount airFrames_;
  WallLoop loop_;
  std::vector<RunExtension*> started_;
  // Each adapter's network type as its configuration answered when it came up.
  std::map<const Node*, unsigned> networkTypes_;
#ifdef ORVANWL_HAVE_PCAP
  const PcapCapture* capture_ = nullptr;  // while the run captures
#endif
};

}  // namespace

RunReport runScenario(const Scenario& scenario, const RunOptions& options) {
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(scenario, options);
  } catch (const std::exception& error) {
    RunReport report;
    report.scenario = scenario.name;
    report.file = scenario.file;
    report.seed = scenario.seed;
    report.build = buildName(scenario.build());
    report.aborted = error.what();
    if (options.out) *options.out << "the network could not be assembled: " << error.what() << "\n";
    return report;
  }
  return run->run();
}

}  // namespace orvanwl::sim
