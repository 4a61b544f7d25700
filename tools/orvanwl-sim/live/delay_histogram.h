// Delays in whole microseconds, counted in a fixed table (up to 10 ms, and
// one count for everything longer), so that a run of any length keeps the
// same memory and can still name a percentile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orvanwl::sim::live {

class DelayHistogram {
 public:
  static constexpr uint64_t kLongestMicros = 10'000;

  void add(int64_t nanoseconds);
  void add(const DelayHistogram& other);
  uint64_t count() const { return count_; }
  // The smallest delay at or below which `fraction` of them lie, in
  // microseconds; none when nothing was counted; kLongestMicros + 1 when it
  // lies beyond the table.
  std::optional<uint64_t> percentile(double fraction) const;
  uint64_t maxMicros() const { return max_; }

 private:
  std::array<uint64_t, kLongestMicros + 2> counts_{};
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

}  // namespace orvanwl::sim::live
