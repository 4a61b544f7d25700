// What a run found: the timeline, the state of every adapter at the end and
// its counters at the duration, the traffic results at the duration, what
// the run did after it (finishing the work in progress, the halt), the
// expectations and their verdicts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/network/traffic.h"
#include "tools/orvanwl-sim/network/watch.h"
#include "tools/orvanwl-sim/report/ladder.h"
#include "tools/orvanwl-sim/report/series.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

struct ErrorLogRecord {
  Micros time = 0;
  uint32_t code = 0;
  std::vector<uint32_t> values;
  std::string meaning;
};

struct AdapterReport {
  std::string name;
  std::string state;  // connected, disconnected, initialize failed, not started, not inserted
  std::string bssid;  // as the driver answers at the end; "-" when none
  std::string ssid;   // for people: quoted, escaped
  std::optional<std::string> ssidBytes;  // for programs: as the driver answers; none when none
  unsigned channel = 0;
  uint64_t sent = 0;       // frames handed to the driver
  uint64_t completed = 0;  // send completions the driver made
  uint64_t xmitOk = 0;     // the driver's transmit counters
  uint64_t xmitError = 0;
  uint64_t received = 0;          // frames that reached the protocol
  uint64_t indicated = 0;         // receive indications the driver made
  uint64_t relayed = 0;           // frames the card sent on behalf of other stations
  uint64_t resets = 0;            // resets the host made after a hang check
  uint16_t firmwareRevision = 0;  // of the firmware the card booted last
  std::vector<ErrorLogRecord> errorLog;
  std::vector<std::string> leftAtHalt;  // what the adapter did not give back
  bool halted = false;
  // For the report's drawing of the network.
  std::string address;                  // the station address the card was given
  std::optional<unsigned> networkType;  // as the driver's configuration answers at the end
  std::string host;                     // the computer it is in

  // A counter by the name expectations use; none for an unknown name.
  std::optional<uint64_t> counter(const std::string& name) const;
};

// The run's figures at one world time, taken without letting world time pass:
// the adapters' counters (their state is not asked), the traffic results and
// the frames on the air so far.
struct Figures {
  Micros time = 0;
  std::vector<AdapterReport> adapters;
  std::vector<FlowResult> flows;
  uint64_t framesOnAir = 0;
};

// What the run did after its duration, counted apart from the figures up to
// it: computers finish the handler or action they are in (world time runs on
// for that, at most 2 s), then every adapter is halted. What each counter
// grew by.
struct AfterDuration {
  Micros end = 0;  // when the last adapter was halted
  uint64_t framesOnAir = 0;
  struct Adapter {
    std::string name;
    uint64_t sent = 0;
    uint64_t completed = 0;
    uint64_t xmitOk = 0;
    uint64_t xmitError = 0;
    uint64_t received = 0;
    uint64_t indicated = 0;
    uint64_t relayed = 0;
    uint64_t resets = 0;
    uint64_t errorLogEntries = 0;
  };
  struct Flow {
    std::string name;
    uint64_t sent = 0;
    uint64_t delivered = 0;
  };
  std::vector<Adapter> adapters;
  std::vector<Flow> flows;
  bool empty() const;  // nothing counted: no frame, no counter moved
};

struct ExpectationResult {
  std::string what;
  bool passed = false;
  // False: the run ended before the expectation was due (a shorter
  // --duration, an interruption); neither a pass nor a failure.
  bool reached = true;
  std::string detail;  // what was found
};

// What one live link carried (--live): frames between the kernel and the driver.
struct LiveLinkReport {
  std::string adapter;
  std::string netns;
  std::string ifname;
  uint64_t fromKernel = 0;     // frames the kernel sent on the interface
  uint64_t toDriver = 0;       // handed to the driver's send handler
  uint64_t tooShort = 0;       // dropped: shorter than an Ethernet header
  uint64_t tooLong = 0;        // dropped: longer than 1514 bytes
  uint64_t notRunning = 0;     // dropped: the adapter was not up
  uint64_t fromDriver = 0;     // indications that reached the link
  uint64_t toKernel = 0;       // written to the interface
  uint64_t kernelRefused = 0;  // the kernel did not take them
  // The process's own delay per frame, 99th percentile, in microseconds.
  std::optional<uint64_t> kernelToDriverP99;
  std::optional<uint64_t> driverToKernelP99;
};

struct LiveReport {
  std::vector<LiveLinkReport> links;
  // Over every link.
  std::optional<uint64_t> kernelToDriverP99;
  std::optional<uint64_t> driverToKernelP99;
  uint64_t kernelToDriverFrames = 0;
  uint64_t driverToKernelFrames = 0;
};

struct RunReport {
  std::string scenario;
  std::string file;
  uint64_t seed = 0;
  Micros duration = 0;  // where the run stopped: the figures end there
  std::string build;
  std::vector<TimelineEvent> timeline;
  // The state as the driver answers at the end; the counters at `duration`.
  std::vector<AdapterReport> adapters;
  std::vector<FlowResult> flows;  // at `duration`
  // The figures at the scenario's own end, when the run went on past it (a
  // longer --duration, or forever): what the expectations due then are
  // judged on.
  std::optional<Figures> atScenarioEnd;
  // What came after `duration`; none when the run stopped on an error.
  std::optional<AfterDuration> afterDuration;
  std::vector<ConnectionChange> connections;
  std::vector<ExpectationResult> expectations;
  std::optional<std::string> aborted;      // the run stopped early: why
  std::optional<std::string> interrupted;  // stopped on request (a signal): why
  // An output the run writes as it goes (the capture, the timeline) could
  // not be written (a full disk, a reader that went away): the run stopped
  // at its next chunk of world time, as on a signal. What and why.
  std::optional<std::string> outputLost;
  std::optional<std::string> wordsLost;  // why the timeline could not be written, if it could not
  Micros plannedDuration = 0;            // the duration the run was to have
  std::optional<std::string> capture;    // the pcap file written ("-": standard output)
  std::optional<std::string> captureError;  // why the capture could not be written whole
  // Whether what was captured is there despite the error: a stream or a
  // device got it; a file is left as it was instead, never half written.
  bool captureKept = true;
  uint64_t framesCaptured = 0;
  double wallSeconds = 0;
  std::optional<LiveReport> live;     // a live run's links
  Series series;                      // what the run did over time
  std::vector<LadderWindow> ladders;  // frames on the air in a few windows (--report)
  std::vector<std::pair<std::string, std::string>> hidden;  // adapters that do not hear each other

  bool passed() const;
  const AdapterReport* adapter(const std::string& name) const;
};

}  // namespace orvanwl::sim
