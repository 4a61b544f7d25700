// What a run did over time, per interval of world time: per flow the frames
// and bytes delivered and their delays, per radio the air time it took by
// kind of frame and its retries, per adapter the driver's send queue and the
// resets the host made.
//
// Bounded for any run length: when a run needs more than kSeriesCap
// intervals, neighbours are merged two by two and the interval doubles, so a
// one-hour run holds at most kSeriesCap intervals of a few seconds each. The
// columns are made at their full length when the recorder is, and each
// interval's delays are kept as a distribution in bins of kDelayBinsPerDecade
// a decade (the exact least and greatest beside it), so memory does not grow
// with the run: the median is its bin's upper end, within about 2.3 %.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/air/air.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/traffic.h"

namespace orvanwl::sim {

constexpr Micros kDefaultSeriesInterval = 100'000;
constexpr size_t kSeriesCap = 1000;
constexpr int kDelayBinsPerDecade = 100;

// The kinds of air time a radio takes, as the summary names them.
enum class AirKind : size_t { Data, Ack, RtsCts, Management, Beacon, Damaged };
constexpr size_t kAirKinds = 6;
const char* airKindName(AirKind kind);

// One delay distribution bin: delays up to `upperUs` (and above the bin before).
struct DelayBin {
  uint64_t upperUs = 0;
  uint64_t count = 0;
};

// The delays of one interval: how many fell in each bin (by Series::delayEdges),
// the bins in order, and the least and greatest delay.
struct DelayCounts {
  std::vector<std::pair<uint16_t, uint32_t>> bins;
  uint32_t least = 0;
  uint32_t greatest = 0;
  void add(uint16_t bin, uint32_t delay);
  void add(const DelayCounts& other);
  uint64_t total() const;
};

struct FlowSeries {
  std::string name;
  std::vector<uint64_t> frames;
  std::vector<uint64_t> bytes;
  std::vector<DelayCounts> delays;
  std::vector<uint64_t> histogram;  // over the whole run, by Series::delayEdges
  uint32_t greatest = 0;            // the largest delay of the run
};

struct RadioSeries {
  std::string adapter;
  std::array<std::vector<uint64_t>, kAirKinds> airUs;
  std::vector<uint64_t> retries;        // frames sent again (the retry bit set)
  std::vector<uint64_t> damagedFrames;  // collided or cut off
};

struct AdapterSeries {
  std::string name;
  std::vector<uint64_t> queueMax;  // the most packets the driver held in the interval
  std::vector<uint64_t> queueEnd;  // those it held at the interval's end
  std::vector<uint64_t> resets;
  uint64_t queued = 0;  // now
  uint64_t resetsSeen = 0;
};

struct Series {
  Micros requestedInterval = kDefaultSeriesInterval;
  Micros interval = kDefaultSeriesInterval;
  size_t cap = kSeriesCap;
  size_t count = 0;  // intervals, from world time 0
  std::vector<FlowSeries> flows;
  std::vector<RadioSeries> radios;  // one per adapter, and "other" for unknown senders
  std::vector<AdapterSeries> adapters;

  // The delay bins' upper ends, in microseconds: 1 us to 100 s,
  // kDelayBinsPerDecade a decade; a last bin holds what is above.
  static const std::vector<uint64_t>& delayEdges();
  // The interval's least delay, its median (the upper end of the bin that
  // holds the middle delay, the lower of two, within the least and the
  // greatest) and its greatest; none when nothing was delivered in it.
  static std::optional<std::array<uint32_t, 3>> delayFigures(const DelayCounts& delays);
  std::vector<DelayBin> delayHistogram(const FlowSeries& flow) const;
};

class SeriesRecorder final : public AirObserver, public TrafficObserver {
 public:
  SeriesRecorder(Network& network, const Scenario& scenario, Micros interval,
                 size_t cap = kSeriesCap);
  ~SeriesRecorder();
  SeriesRecorder(const SeriesRecorder&) = delete;
  SeriesRecorder& operator=(const SeriesRecorder&) = delete;

  void frameOnAir(const AirFrame& frame) override;
  bool readsFcs() const override { return false; }  // the header and the record
  bool readsHeardBy() const override { return false; }
  void delivered(size_t flow, Micros now, size_t bytes, Micros delay) override;
  void queueChanged(const Node& node, Micros now, uint64_t queued) override;
  // Takes the resets each host has made by now into the series (between
  // chunks of world time: counted in the interval that holds `now - 1`).
  void lookAtResets(Micros now);
  // Stops recording; the series covers world time up to `end` at least.
  Series finish(Micros end);

 private:
  size_t slot(Micros time);
  void makeColumns();
  void grow(size_t count);
  void merge();
  void trim();
  size_t radioOf(const dot11::MacAddress& sender);

  Network& network_;
  Series series_;
  std::map<dot11::MacAddress, size_t> radios_;
  bool observing_ = true;
};

}  // namespace orvanwl::sim
