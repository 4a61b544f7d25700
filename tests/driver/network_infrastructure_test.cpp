// Adapters on one air, end to end: an adapter that runs its own network (type
// 10) and stations (type 0) that find it, join, authenticate and associate,
// and whose frames reach each other through the relay, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/network_fixture.h"
#include "tests/support/case_print.h"

namespace orvanwl::test::net {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct LlcCase {
  std::string name;
  uint32_t llcType;
  MacAddress accessPoint;  // its address is the BSSID, which the LLC rule looks at
  bool converted;          // frames go over the air converted, not raw
};

void PrintTo(const LlcCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("llcType", c.llcType)
      .field("accessPoint", c.accessPoint)
      .field("converted", c.converted);
}

class InfrastructureTest : public ::testing::TestWithParam<LlcCase> {};

TEST_P(InfrastructureTest, StationsConnectAndFramesPassThroughTheRelay) {
  const LlcCase& c = GetParam();
  Network n(3, c.accessPoint);  // member 0 runs the network
  ASSERT_TRUE(n.startMember(0, Settings(10, "lab", c.llcType, 6)));
  ASSERT_TRUE(n.startMember(1, Settings(0, "lab", c.llcType)));
  ASSERT_TRUE(n.startMember(2, Settings(0, "lab", c.llcType)));
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(1) && n.tb.connected(2); }, 4'000'000))
      << n.describe();

  for (size_t s : {1u, 2u}) {
    SCOPED_TRACE("station " + std::to_string(s));
    EXPECT_EQ(n.bssid(s), c.accessPoint);
    EXPECT_EQ(n.ssid(s), "lab");
    EXPECT_EQ(n.channel(s), 6);
  }

  // The access point's station table lists both (the query refreshes the
  // host copy, which the relay consults).
  EXPECT_THAT(n.bssTable(0), ::testing::UnorderedElementsAre(n.address(1), n.address(2)));

  RecordingProtocol second(/*transferWhole=*/true);
  n.tb.host().bindProtocol(n.tb.id(2), second);
  MacAddress s1 = n.address(1), s2 = n.address(2);
  std::vector<Bytes> frames{
      EthernetFrame(s2, s1, 0x0800, Pattern(1486, 1)),  // 1500 bytes: most come by transfer
      // 247 data bytes after the header: with a lookahead of 240 (LLC types 1
      // and 2) the relay completes the 246 bytes the lookahead copy took with
      // one byte from the second block.
      EthernetFrame(s2, s1, 0x0800, Pattern(245, 0x90)),
      EthernetFrame(kBroadcast, s1, 0x0806, Pattern(86, 2)),
      EthernetFrame(s2, s1, 203, Concat({{0xE0, 0xE0, 0x03}, Pattern(200, 3)})),  // 802.3
  };
  for (const Bytes& f : frames) {
    n.send(1, f, {14, 30});
    n.tb.run(20'000);
  }
  ASSERT_TRUE(n.tb.runUntil([&] { return second.frames().size() >= frames.size(); }, 500'000));
  n.tb.run(100'000);

  ASSERT_EQ(second.frames().size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_THAT(second.frames()[i].frame(), ElementsAreArray(frames[i]));
  }
  // On the air, both hops (station to access point, access point to station)
  // carry each frame in the form the LLC type chooses.
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " on the air");
    Bytes body = AirBody(frames[i], c.converted);
    bool up = false, down = false;
    for (const dot11::Frame& f : n.dataFramesOnAir()) {
      if (f.body != body) continue;
      up |= f.fc.has(dot11::fc_flag::kToDs) && f.addr2 == s1;
      down |= f.fc.has(dot11::fc_flag::kFromDs) && f.addr2 == c.accessPoint && f.addr3 == s1;
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
  }
  EXPECT_EQ(n.counter(1, oid::kXmitOk), frames.size());
  EXPECT_EQ(n.counter(1, oid::kXmitError), 0u);
  n.tb.host().unbindProtocol(n.tb.id(2), second);
  n.haltAll();
}

INSTANTIATE_TEST_SUITE_P(
    LlcTypes, InfrastructureTest,
    ::testing::Values(LlcCase{.name = "RawUnlessPeer",
                              .llcType = 0,
                              .accessPoint = {0x02, 0x4F, 0x57, 0x0A, 0x00, 0x01},
                              .converted = false},
                      LlcCase{.name = "RawPeerConverts",
                              .llcType = 0,
                              .accessPoint = {0x00, 0x60, 0x1D, 0x0A, 0x00, 0x01},
                              .converted = true},
                      LlcCase{.name = "Converted",
                              .llcType = 1,
                              .accessPoint = {0x02, 0x4F, 0x57, 0x0A, 0x00, 0x01},
                              .converted = true},
                      LlcCase{.name = "Raw",
                              .llcType = 2,
                              .accessPoint = {0x00, 0x60, 0x1D, 0x0A, 0x00, 0x01},
                              .converted = false}),
    [](const auto& info) { return info.param.name; });

TEST(NetworkName, StationOfAnotherNetworkStaysOutAndAnyJoins) {
  Network n(4);
  ASSERT_TRUE(n.startMember(0, Settings(10, "lab", 1, 6)));
  ASSERT_TRUE(n.startMember(1, Settings(0, "other")));
  ASSERT_TRUE(n.startMember(2, Settings(0, "ANY")));
  ASSERT_TRUE(n.startMember(3, Settings(0, "la")));  // a prefix is another name
  n.tb.run(4'000'000);                               // three scans and more

  EXPECT_TRUE(n.tb.connected(2));
  EXPECT_EQ(n.bssid(2), n.address(0));
  EXPECT_EQ(n.ssid(2), "lab");
  for (size_t s : {1u, 3u}) {
    SCOPED_TRACE("member " + std::to_string(s));
    EXPECT_FALSE(n.tb.connected(s));
    EXPECT_EQ(n.bssid(s), kNoBssid);
    EXPECT_EQ(n.ssid(s), "");
    // It heard the network on every scan, yet never asked to join it.
    std::vector<uint8_t> codes = n.managementCodes(s);
    EXPECT_GE(codes.size(), 3u);
    EXPECT_THAT(codes, ::testing::Each(req::kScan));
  }
  n.haltAll();
}

}  // namespace
}  // namespace orvanwl::test::net
