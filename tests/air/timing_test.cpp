/*
 * Pins frame air times and medium access constants to literal microsecond values. The
 * parameterized cases feed a byte count and a rate to airTime; the plain tests hold the per-frame
 * helpers and the dcf constants to fixed numbers. No state is shared, so the tests can run in any
 * order.
 */
#include "sim/air/timing.h"

#include <gtest/gtest.h>

#include "tests/support/case_print.h"

namespace orvanwl {
namespace {

struct AirTimeCase {
  // The whole frame, not just its body: the data cases add 24 and 4 to a 1500-byte body, giving
  // 1528.
  size_t bytes;
  Rate rate;
  Micros expected;
};

void PrintTo(const AirTimeCase& c, std::ostream* os) {
  test::CaseText(os).field("bytes", c.bytes).field("rate", c.rate).field("expected", c.expected);
}

class AirTimeTest : public ::testing::TestWithParam<AirTimeCase> {};

TEST_P(AirTimeTest, PreambleAndHeaderThenEightBitsPerByteAtTheRate) {
  EXPECT_EQ(airTime(GetParam().bytes, GetParam().rate), GetParam().expected);
}

// The 192 us in front do not shrink with the rate: 14 bytes take 192 + 14 * 8 = 304 at 1 Mbit/s
// and 192 + 14 * 4 = 248 at 2. The zero-byte case pins that fixed part alone.
INSTANTIATE_TEST_SUITE_P(
    Frames, AirTimeTest,
    ::testing::Values(
        AirTimeCase{.bytes = 14, .rate = Rate::k1Mbps, .expected = 304},  // ACK
        AirTimeCase{.bytes = 14, .rate = Rate::k2Mbps, .expected = 248},
        AirTimeCase{.bytes = 1500 + 24 + 4, .rate = Rate::k2Mbps, .expected = 192 + 4 * 1528},
        AirTimeCase{.bytes = 1500 + 24 + 4, .rate = Rate::k1Mbps, .expected = 192 + 8 * 1528},
        AirTimeCase{.bytes = 0, .rate = Rate::k1Mbps, .expected = 192}),
    [](const auto& info) {
      return std::to_string(info.param.bytes) + "BytesAt" +
             std::to_string(unsigned(info.param.rate) / 2) + "Mbps";
    });

TEST(DcfTiming, InterframeSpacesAndContentionWindow) {
  EXPECT_EQ(dcf::kSifs, 10u);
  // SIFS plus two slots: 10 + 2 * 20.
  EXPECT_EQ(dcf::kDifs, 50u);
  EXPECT_EQ(dcf::kSlot, 20u);
  EXPECT_EQ(dcf::kPlcpTime, 192u);
  EXPECT_EQ(ackTime(Rate::k2Mbps), 248u);
  EXPECT_EQ(dcf::kCwMin, 31u);
  EXPECT_EQ(dcf::kCwMax, 1023u);
}

TEST(DcfTiming, TimeoutsEifsAndRetryLimitsAreTheStandards) {
  EXPECT_EQ(dcf::kAckTimeout, 222u);  // SIFS + slot + the PHY's start of reception
  EXPECT_EQ(dcf::kCtsTimeout, 222u);
  // 10 + 304 + 50, with the ACK counted at the slower rate.
  EXPECT_EQ(dcf::kEifs, 364u);  // SIFS + ACK at 1 Mbit/s + DIFS
  EXPECT_EQ(dcf::kShortRetryLimit, 7u);
  EXPECT_EQ(dcf::kLongRetryLimit, 4u);
  EXPECT_EQ(dcf::kBeaconDelayWindow, 62u);
}

TEST(DcfTiming, ControlFramesTakeTheirLengthAtEitherRate) {
  // ACK and CTS 14 bytes, RTS 20, FCS included; 8 us a byte at 1 Mbit/s, 4 at 2.
  EXPECT_EQ(ackTime(Rate::k1Mbps), 192u + 14 * 8);
  EXPECT_EQ(ackTime(Rate::k2Mbps), 192u + 14 * 4);
  EXPECT_EQ(ctsTime(Rate::k1Mbps), 192u + 14 * 8);
  EXPECT_EQ(ctsTime(Rate::k2Mbps), 192u + 14 * 4);
  EXPECT_EQ(rtsTime(Rate::k1Mbps), 192u + 20 * 8);
  EXPECT_EQ(rtsTime(Rate::k2Mbps), 192u + 20 * 4);
}

}  // namespace
}  // namespace orvanwl
