// The frames on the air in a few short windows of world time, for the
// report's frame-exchange ladder: around the timeline's events and any
// window asked for (--ladder FROM-TO).
//
// Bounded: at most kMostEventWindows windows around events (the first ones,
// each kEventHalfWidth either side of its event, windows that overlap made
// one), and at most kMostLadderFrames frames in any window. A frame belongs
// to a window when it ends in it (as a capture stamps it). Only the last
// kRecentSpan of the air is kept while the run goes on, so memory does not
// grow with the run's length.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/air/air.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"

namespace orvanwl::sim {

constexpr size_t kMostEventWindows = 40;
constexpr size_t kMostLadderFrames = 400;
constexpr Micros kEventHalfWidth = 10'000;
constexpr Micros kRecentSpan = 1'000'000;

struct LadderFrame {
  Micros start = 0;
  Micros end = 0;
  int channel = 0;
  std::string from;  // the adapter that sent it ("other" when none of the run's)
  std::string to;    // the adapter it was for, "broadcast", or the address
  std::string kind;  // "Data", "ACK", "Beacon", ...
  bool retry = false;
  bool damaged = false;
  size_t bytes = 0;  // the MPDU with its FCS
  std::optional<uint16_t> sequence;
  std::vector<std::string> heardBy;
};

struct LadderWindow {
  Micros from = 0;
  Micros to = 0;
  std::string why;  // "asked for", or the event it is around
  std::vector<LadderFrame> frames;
  bool cut = false;   // it had more than kMostLadderFrames frames
  uint64_t next = 0;  // while recording: the number of the first frame not looked at
};

// A window asked for on the command line.
struct LadderRequest {
  Micros from = 0;
  Micros to = 0;
};

class LadderRecorder final : public AirObserver {
 public:
  LadderRecorder(Network& network, std::vector<LadderRequest> requests);
  ~LadderRecorder();
  LadderRecorder(const LadderRecorder&) = delete;
  LadderRecorder& operator=(const LadderRecorder&) = delete;

  void frameOnAir(const AirFrame& frame) override;
  bool readsFcs() const override { return false; }  // the header and the record
  // Opens windows around the events not seen yet (between chunks of world time).
  void lookAt(const std::vector<TimelineEvent>& events);
  std::vector<LadderWindow> finish(const std::vector<TimelineEvent>& events);

 private:
  LadderFrame describe(const AirFrame& frame) const;
  std::string nameOf(const dot11::MacAddress& address) const;
  void take(LadderWindow& window, const LadderFrame& frame);

  Network& network_;
  std::vector<LadderWindow> windows_;
  std::deque<LadderFrame> recent_;
  uint64_t recentFirst_ = 0;  // the number of recent_'s first frame (frames count from 0)
  size_t eventsSeen_ = 0;
  size_t eventWindows_ = 0;
  bool observing_ = true;
};

}  // namespace orvanwl::sim
