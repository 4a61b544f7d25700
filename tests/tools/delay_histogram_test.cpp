// The live links' delay table: percentiles in whole microseconds, and
// what lies beyond the table.
#include "tools/orvanwl-sim/live/delay_histogram.h"

#include <gtest/gtest.h>

namespace orvanwl::sim::live {
namespace {

TEST(DelayHistogram, NamesThePercentileInWholeMicroseconds) {
  DelayHistogram h;
  EXPECT_EQ(h.percentile(0.99), std::nullopt);
  // 99 delays of 10 µs and one of 500 µs: the 99th percentile is 10, the 100th 500.
  for (int i = 0; i < 99; ++i) h.add(9'200);  // rounded up to 10 µs
  h.add(500'000);
  EXPECT_EQ(h.count(), 100u);
  EXPECT_EQ(h.percentile(0.99), 10u);
  EXPECT_EQ(h.percentile(1.0), 500u);
  EXPECT_EQ(h.percentile(0.5), 10u);
  EXPECT_EQ(h.maxMicros(), 500u);
  // A delay below zero (a computer ahead of the wall clock) counts as none.
  DelayHistogram early;
  early.add(-5'000);
  EXPECT_EQ(early.percentile(0.99), 0u);
}

TEST(DelayHistogram, CountsWhatIsBeyondTheTableAndAddsTables) {
  DelayHistogram a, b;
  a.add(1'000);                                               // 1 µs
  b.add(int64_t(DelayHistogram::kLongestMicros + 5) * 1000);  // past the table
  a.add(b);
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(a.percentile(0.5), 1u);
  EXPECT_EQ(a.percentile(0.99), DelayHistogram::kLongestMicros + 1);
  EXPECT_EQ(a.maxMicros(), DelayHistogram::kLongestMicros + 5);
}

}  // namespace
}  // namespace orvanwl::sim::live
