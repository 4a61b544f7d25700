/*
 * Counts delays by whole microseconds, so that the table's index is the delay itself and a
 * percentile is found by adding up counts from the shortest.
 */
#include "tools/orvanwl-sim/live/delay_histogram.h"

#include <algorithm>
#include <cmath>

namespace orvanwl::sim::live {

void DelayHistogram::add(int64_t nanoseconds) {
  // Rounds up: 1000 ns counts as 1, 1001 ns as 2.
  uint64_t micros = nanoseconds <= 0 ? 0 : uint64_t(nanoseconds + 999) / 1000;
  max_ = std::max(max_, micros);
  ++counts_[std::min<uint64_t>(micros, kLongestMicros + 1)];
  ++count_;
}

void DelayHistogram::add(const DelayHistogram& other) {
  for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

std::optional<uint64_t> DelayHistogram::percentile(double fraction) const {
  if (count_ == 0) return std::nullopt;
  // For 0.99 of 150 delays the 149th is wanted.
  auto wanted = uint64_t(std::ceil(fraction * double(count_)));
  wanted = std::clamp<uint64_t>(wanted, 1, count_);
  uint64_t seen = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    seen += counts_[i];
    if (seen >= wanted) return i;
  }
  return kLongestMicros + 1;
}

}  // namespace orvanwl::sim::live
