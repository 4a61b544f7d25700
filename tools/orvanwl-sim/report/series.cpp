/*
 * Sorts what happens on the air, in the flows and in the send queues into columns with one slot
 * per interval of world time. Each event finds its slot through slot(), which lengthens the series
 * and, when the cap is reached, merges neighbours and doubles the interval; an index taken earlier
 * may then be stale. Delays are kept as sorted bin counts, from which medians and histograms are
 * worked out. finish() ends recording, cuts the columns to the intervals used and moves the series
 * out, and events that come later are ignored.
 */
#include "tools/orvanwl-sim/report/series.h"

#include <algorithm>
#include <cmath>

namespace orvanwl::sim {

namespace {

// A frame whose frame control cannot be read counts as damaged too. Control frames other than ACK,
// RTS and CTS have no kind of their own and go under management.
AirKind kindOf(const AirFrame& frame) {
  if (frame.corrupted) return AirKind::Damaged;
  std::optional<dot11::FrameControl> fc = dot11::peekFrameControl(frame.bytes);
  if (!fc) return AirKind::Damaged;
  switch (fc->type) {
    case dot11::FrameType::kManagement:
      return fc->subtype == dot11::mgmt::kBeacon ? AirKind::Beacon : AirKind::Management;
    case dot11::FrameType::kControl:
      if (fc->subtype == dot11::ctrl::kAck) return AirKind::Ack;
      if (fc->subtype == dot11::ctrl::kRts || fc->subtype == dot11::ctrl::kCts)
        return AirKind::RtsCts;
      return AirKind::Management;
    case dot11::FrameType::kData:
      return AirKind::Data;
  }
  return AirKind::Management;
}

bool retried(const AirFrame& frame) {
  std::optional<dot11::FrameControl> fc = dot11::peekFrameControl(frame.bytes);
  return fc && fc->type != dot11::FrameType::kControl && fc->has(dot11::fc_flag::kRetry);
}

// Merges the first `used` values of the column two by two in place: the
// first half of them then holds the column at twice the interval, and the
// rest is cleared.
template <typename T>
void mergePairs(std::vector<T>& v, size_t used, auto combine) {
  // With 5 values used, half is 3: slots 0 and 1 go to 0, 2 and 3 to 1, and 4 moves alone to 2.
  // Writing in place works because slot i is filled only after slots 2i and 2i + 1 were read.
  size_t half = (used + 1) / 2;
  for (size_t i = 0; i < half; ++i) {
    T merged = 2 * i + 1 < used ? combine(std::move(v[2 * i]), std::move(v[2 * i + 1]))
                                : std::move(v[2 * i]);
    v[i] = std::move(merged);
  }
  // Later intervals land in these slots and add to what they hold, so they must start from zero
  // again.
  for (size_t i = half; i < used; ++i) v[i] = T{};
}

uint64_t sum(uint64_t a, uint64_t b) { return a + b; }

}  // namespace

const char* airKindName(AirKind kind) {
  switch (kind) {
    case AirKind::Data:
      return "data";
    case AirKind::Ack:
      return "ack";
    case AirKind::RtsCts:
      return "rtsCts";
    case AirKind::Management:
      return "management";
    case AirKind::Beacon:
      return "beacon";
    case AirKind::Damaged:
      return "damaged";
  }
  return "?";
}

const std::vector<uint64_t>& Series::delayEdges() {
  // Each a whole microsecond above the one before.
  static const std::vector<uint64_t> edges = [] {
    // Low down, neighbouring powers round to the same microsecond: 10^0.01 is about 1.02 and
    // rounds to 1, which is already there, so it is skipped. The edges therefore rise strictly, as
    // the binary search in delivered() needs.
    std::vector<uint64_t> e;
    for (int k = 0; k <= 8 * kDelayBinsPerDecade; ++k) {
      auto edge = uint64_t(std::llround(std::pow(10.0, double(k) / kDelayBinsPerDecade)));
      if (e.empty() || edge > e.back()) e.push_back(edge);
    }
    return e;
  }();
  return edges;
}

// Keeps `bins` sorted by bin number, with one entry per bin. Empty bins mark the first delay;
// without that test the initial 0 in `least` would never give way.
void DelayCounts::add(uint16_t bin, uint32_t delay) {
  if (bins.empty() || delay < least) least = delay;
  greatest = std::max(greatest, delay);
  auto it = std::lower_bound(bins.begin(), bins.end(), bin,
                             [](const auto& entry, uint16_t b) { return entry.first < b; });
  if (it != bins.end() && it->first == bin)
    ++it->second;
  else
    bins.insert(it, {bin, 1});
}

void DelayCounts::add(const DelayCounts& other) {
  // An empty set has a `least` of 0 that is no delay and must not be taken over.
  if (other.bins.empty()) return;
  if (bins.empty() || other.least < least) least = other.least;
  greatest = std::max(greatest, other.greatest);
  // Both lists are sorted, so one pass merges them; a bin found in both gets the two counts added.
  std::vector<std::pair<uint16_t, uint32_t>> merged;
  merged.reserve(bins.size() + other.bins.size());
  size_t i = 0, j = 0;
  while (i < bins.size() || j < other.bins.size()) {
    if (j == other.bins.size() || (i < bins.size() && bins[i].first < other.bins[j].first)) {
      merged.push_back(bins[i++]);
    } else if (i == bins.size() || other.bins[j].first < bins[i].first) {
      merged.push_back(other.bins[j++]);
    } else {
      merged.push_back({bins[i].first, bins[i].second + other.bins[j].second});
      ++i;
      ++j;
    }
  }
  bins = std::move(merged);
}

uint64_t DelayCounts::total() const {
  uint64_t n = 0;
  for (const auto& [bin, count] : bins) n += count;
  return n;
}

std::optional<std::array<uint32_t, 3>> Series::delayFigures(const DelayCounts& delays) {
  uint64_t n = delays.total();
  if (n == 0) return std::nullopt;
  // For 4 delays this is 1, the second smallest. With one delay in a first bin and three in the
  // next, `seen` goes 1, then 4, and the second bin holds the median.
  uint64_t middle = (n - 1) / 2;  // counted from 0
  uint64_t seen = 0;
  uint64_t median = delays.greatest;
  const std::vector<uint64_t>& edges = delayEdges();
  for (const auto& [bin, count] : delays.bins) {
    seen += count;
    if (seen > middle) {
      median = bin < edges.size() ? edges[bin] : delays.greatest;
      break;
    }
  }
  // A bin's upper end can lie above every delay in it: a single delay of 103 us falls in the bin
  // ending at 105, and is brought back to 103.
  median = std::clamp<uint64_t>(median, delays.least, delays.greatest);
  return std::array<uint32_t, 3>{delays.least, uint32_t(median), delays.greatest};
}

std::vector<DelayBin> Series::delayHistogram(const FlowSeries& flow) const {
  std::vector<DelayBin> bins;
  const std::vector<uint64_t>& edges = delayEdges();
  for (size_t i = 0; i < flow.histogram.size(); ++i) {
    if (flow.histogram[i] == 0) continue;
    // The last bin holds everything above the top edge: its upper end is the largest delay.
    bins.push_back({i < edges.size() ? edges[i] : flow.greatest, flow.histogram[i]});
  }
  return bins;
}

SeriesRecorder::SeriesRecorder(Network& network, const Scenario& scenario, Micros interval,
                               size_t cap)
    : network_(network) {
  series_.requestedInterval = interval;
  series_.interval = interval;
  series_.cap = cap;
  for (const TrafficSpec& t : scenario.traffic) {
    FlowSeries f;
    f.name = t.name;
    // One bin more than there are edges, for delays above the top edge.
    f.histogram.assign(Series::delayEdges().size() + 1, 0);
    series_.flows.push_back(std::move(f));
  }
  for (auto& node : network.nodes()) {
    radios_[node->address] = series_.radios.size();
    RadioSeries radio;
    radio.adapter = node->name;
    series_.radios.push_back(std::move(radio));
    AdapterSeries adapter;
    adapter.name = node->name;
    series_.adapters.push_back(std::move(adapter));
  }
  // Has to be the last radio, since radioOf() gives the last index for a sender it does not know.
  RadioSeries other;
  other.adapter = "other";
  series_.radios.push_back(std::move(other));
  // Needs every flow, radio and adapter in place, and comes before the recorder is attached
  // because the callbacks write to the columns by index.
  makeColumns();
  network_.air().addObserver(this);
}

SeriesRecorder::~SeriesRecorder() {
  if (observing_) network_.air().removeObserver(this);
}

size_t SeriesRecorder::radioOf(const dot11::MacAddress& sender) {
  auto it = radios_.find(sender);
  return it != radios_.end() ? it->second : series_.radios.size() - 1;
}

// Only lengthens the series; a time in an interval already covered changes nothing.
void SeriesRecorder::grow(size_t count) {
  if (count <= series_.count) return;
  for (AdapterSeries& a : series_.adapters) {
    // An interval in which the queue did not change holds what it held before.
    for (size_t i = series_.count; i < count; ++i) a.queueMax[i] = a.queueEnd[i] = a.queued;
  }
  series_.count = count;
}

void SeriesRecorder::makeColumns() {
  size_t n = series_.cap;
  for (FlowSeries& f : series_.flows) {
    f.frames.assign(n, 0);
    f.bytes.assign(n, 0);
    f.delays.assign(n, {});
  }
  for (RadioSeries& r : series_.radios) {
    for (auto& kind : r.airUs) kind.assign(n, 0);
    r.retries.assign(n, 0);
    r.damagedFrames.assign(n, 0);
  }
  for (AdapterSeries& a : series_.adapters) {
    a.queueMax.assign(n, 0);
    a.queueEnd.assign(n, 0);
    a.resets.assign(n, 0);
  }
}

void SeriesRecorder::trim() {
  size_t n = series_.count;
  for (FlowSeries& f : series_.flows) {
    f.frames.resize(n);
    f.bytes.resize(n);
    f.delays.resize(n);
  }
  for (RadioSeries& r : series_.radios) {
    for (auto& kind : r.airUs) kind.resize(n);
    r.retries.resize(n);
    r.damagedFrames.resize(n);
  }
  for (AdapterSeries& a : series_.adapters) {
    a.queueMax.resize(n);
    a.queueEnd.resize(n);
    a.resets.resize(n);
  }
}

void SeriesRecorder::merge() {
  // Taken before the count is halved, since every column is merged over its old length.
  size_t used = series_.count;
  series_.interval *= 2;
  series_.count = (used + 1) / 2;
  auto both = [](DelayCounts a, const DelayCounts& b) {
    a.add(b);
    return a;
  };
  for (FlowSeries& f : series_.flows) {
    mergePairs(f.frames, used, sum);
    mergePairs(f.bytes, used, sum);
    mergePairs(f.delays, used, both);
  }
  for (RadioSeries& r : series_.radios) {
    for (auto& kind : r.airUs) mergePairs(kind, used, sum);
    mergePairs(r.retries, used, sum);
    mergePairs(r.damagedFrames, used, sum);
  }
  for (AdapterSeries& a : series_.adapters) {
    mergePairs(a.queueMax, used, [](uint64_t x, uint64_t y) { return std::max(x, y); });
    // The later of the two intervals decides what the queue held at the end of the merged one.
    mergePairs(a.queueEnd, used, [](uint64_t, uint64_t y) { return y; });
    mergePairs(a.resets, used, sum);
  }
}

// With an interval of 100,000 us and a cap of 1000, time 100,000,000 would be index 1000, one too
// many; a single merge makes the interval 200,000 and the index 500.
size_t SeriesRecorder::slot(Micros time) {
  while (uint64_t(time / series_.interval) >= series_.cap) merge();
  size_t index = size_t(time / series_.interval);
  grow(index + 1);
  return index;
}

void SeriesRecorder::frameOnAir(const AirFrame& frame) {
  if (!observing_) return;
  RadioSeries& radio = series_.radios[radioOf(frame.sender)];
  AirKind kind = kindOf(frame);
  // A frame with no length still takes 1 us. The end is exclusive, so a frame ending exactly on a
  // boundary stays in the interval before it.
  Micros end = std::max(frame.end, frame.start + 1);
  slot(end - 1);  // merges first, so that the slots below are final
  auto& air = radio.airUs[size_t(kind)];
  // A frame that spans an interval's end counts in each for its part.
  for (Micros t = frame.start; t < end;) {
    // At an interval of 100,000 us, a frame from 99,900 to 100,300 gives 100 us to slot 0 and 300
    // us to slot 1.
    size_t i = slot(t);
    Micros boundary = Micros(i + 1) * series_.interval;
    Micros until = std::min(end, boundary);
    air[i] += until - t;
    t = until;
  }
  // Damage and retries are counted once per frame, in the interval that holds its last
  // microsecond.
  size_t last = slot(end - 1);
  if (kind == AirKind::Damaged) ++radio.damagedFrames[last];
  if (retried(frame)) ++radio.retries[last];
}

void SeriesRecorder::delivered(size_t flow, Micros now, size_t bytes, Micros delay) {
  if (!observing_ || flow >= series_.flows.size()) return;
  size_t i = slot(now);
  FlowSeries& f = series_.flows[flow];
  ++f.frames[i];
  f.bytes[i] += bytes;
  auto d = uint32_t(std::min<Micros>(delay, UINT32_MAX));
  const std::vector<uint64_t>& edges = Series::delayEdges();
  // The first edge not below the delay, so a delay equal to an edge belongs to that edge's bin;
  // one above all edges gets the extra last bin.
  size_t bin = size_t(std::lower_bound(edges.begin(), edges.end(), uint64_t(d)) - edges.begin());
  f.delays[i].add(uint16_t(bin), d);
  ++f.histogram[bin];
  f.greatest = std::max(f.greatest, d);
}

void SeriesRecorder::queueChanged(const Node& node, Micros now, uint64_t queued) {
  if (!observing_ || node.index >= series_.adapters.size()) return;
  // Comes before `queued` is updated, so that grow() fills skipped intervals with the old length.
  // If 3 packets were held in interval 2 and the next change is in interval 6, intervals 3 to 5
  // show 3.
  size_t i = slot(now);
  AdapterSeries& a = series_.adapters[node.index];
  a.queued = queued;
  a.queueMax[i] = std::max(a.queueMax[i], queued);
  // Intervals after this one start from the new length.
  for (size_t j = i; j < series_.count; ++j) a.queueEnd[j] = queued;
}

// The host's counter runs over the whole run, so only what it grew by since the last look is
// added, and `resetsSeen` remembers how far that got.
void SeriesRecorder::lookAtResets(Micros now) {
  if (!observing_ || now == 0) return;
  for (auto& node : network_.nodes()) {
    if (!node->id) continue;
    uint64_t resets = node->host->adapter(*node->id).resets;
    AdapterSeries& a = series_.adapters[node->index];
    if (resets <= a.resetsSeen) continue;
    a.resets[slot(now - 1)] += resets - a.resetsSeen;
    a.resetsSeen = resets;
  }
}

Series SeriesRecorder::finish(Micros end) {
  // Extends the series over a quiet tail, and has to come before trim() cuts the columns to the
  // count.
  if (end > 0) slot(end - 1);
  if (observing_) network_.air().removeObserver(this);
  // Keeps later callbacks off the columns that are moved out below, and the destructor from
  // detaching a second time.
  observing_ = false;
  trim();
  return std::move(series_);
}

}  // namespace orvanwl::sim
