// An independent network of two adapters (network type 1): the first finds
// nothing, and after its ninth fruitless scan starts a network of its own;
// the second finds that network, joins it, and frames pass both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/driver/network_fixture.h"

namespace orvanwl::test::net {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using req::kJoin;
using req::kScan;
using req::kStart;

TEST(IndependentNetwork, FirstStartsAfterNineScansSecondJoinsFramesPassBothWays) {
  Network n(2);
  ASSERT_TRUE(n.startMember(0, Settings(1, "adhoc", 1, 9)));
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(0); }, 12'000'000)) << n.describe();
  EXPECT_THAT(n.managementCodes(0),
              ElementsAre(kScan, kScan, kScan, kScan, kScan, kScan, kScan, kScan, kScan, kStart));
  EXPECT_EQ(n.bssid(0), n.address(0));
  EXPECT_EQ(n.channel(0), 9);
  EXPECT_EQ(n.ssid(0), "adhoc");

  ASSERT_TRUE(n.startMember(1, Settings(1, "adhoc", 1)));
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(1); }, 2'000'000)) << n.describe();
  EXPECT_THAT(n.managementCodes(1), ElementsAre(kScan, kJoin));
  EXPECT_EQ(n.bssid(1), n.address(0));
  EXPECT_EQ(n.channel(1), 9);
  EXPECT_EQ(n.ssid(1), "adhoc");

  // Both members beacon, but one beacon per beacon period: whoever hears the
  // other's first keeps its own back.
  Micros joined = n.tb.world.now();
  n.tb.run(3'000'000);
  std::vector<Micros> beacons;
  std::set<uint8_t> beaconSenders;
  for (const AirFrame& f : n.tb.air.record()) {
    auto fc = dot11::peekFrameControl(f.bytes);
    if (f.start < joined || !fc || !fc->is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon))
      continue;
    beacons.push_back(f.start);
    beaconSenders.insert(f.sender[5]);
  }
  EXPECT_GE(beacons.size(), 7u);  // 400 time units apart
  for (size_t i = 1; i < beacons.size(); ++i)
    EXPECT_GT(beacons[i] - beacons[i - 1], 400 * 1024 - 2'000) << "beacon " << i;
  EXPECT_EQ(beaconSenders.size(), 2u);

  RecordingProtocol at0(true), at1(true);
  n.tb.host().bindProtocol(n.tb.id(0), at0);
  n.tb.host().bindProtocol(n.tb.id(1), at1);
  MacAddress a0 = n.address(0), a1 = n.address(1);
  Bytes there = EthernetFrame(a1, a0, 0x0800, Pattern(700, 7));
  Bytes back = EthernetFrame(a0, a1, 0x0800, Pattern(1200, 9));
  Bytes everyone = EthernetFrame(kBroadcast, a1, 0x0806, Pattern(60, 1));
  n.send(0, there);
  n.send(1, back, {20});
  n.send(1, everyone);
  ASSERT_TRUE(
      n.tb.runUntil([&] { return at0.frames().size() >= 2 && at1.frames().size() >= 1; }, 500'000));
  n.tb.run(50'000);

  ASSERT_EQ(at1.frames().size(), 1u);
  EXPECT_THAT(at1.frames()[0].frame(), ElementsAreArray(there));
  ASSERT_EQ(at0.frames().size(), 2u);
  EXPECT_THAT(at0.frames()[0].frame(), ElementsAreArray(back));
  EXPECT_THAT(at0.frames()[1].frame(), ElementsAreArray(everyone));
  // No access point: the frames went straight from one to the other.
  for (const dot11::Frame& f : n.dataFramesOnAir()) {
    EXPECT_FALSE(f.fc.has(dot11::fc_flag::kToDs) || f.fc.has(dot11::fc_flag::kFromDs));
    EXPECT_EQ(f.addr3, a0);
  }
  n.tb.host().unbindProtocol(n.tb.id(0), at0);
  n.tb.host().unbindProtocol(n.tb.id(1), at1);
  n.haltAll();
}

}  // namespace
}  // namespace orvanwl::test::net
