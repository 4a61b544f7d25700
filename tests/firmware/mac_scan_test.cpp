/*
 * Checks what a station's scan puts on the air and what it reports to its host. Each test starts
 * access points, posts one scan request, runs the world past the scan's longest duration and then
 * examines two records: the scan confirms in the host's log and the probe requests on the air. The
 * confirms are expected as one per BSS found, followed by a completion.
 */
#include <gtest/gtest.h>

#include "sim/firmware/events.h"
#include "sim/firmware/mac_request_blocks.h"
#include "tests/firmware/mac_net.h"

namespace orvanwl::test {
namespace {

namespace evt = fw::evt;

// Probe requests the node sent, by channel, in order.
std::vector<int> probeChannels(const Net& net, const MacAddress& from) {
  // Searches the record from its start, so a second scan in the same Net would add its channels to
  // the list.
  std::vector<int> channels;
  for (const OnAir& f : net.frames())
    if (f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kProbeRequest) &&
        f.frame.addr2 == from)
      channels.push_back(f.air.channel);
  return channels;
}

std::vector<HostEvent> scanConfirms(AirNode& node) { return node.host().events(evt::kScanConfirm); }

TEST(MacScan, EachBssHeardIsDescribedOnceAtTheOffsetsTheDriverReadsThenTheScanCompletes) {
  Net net;
  net.standaloneAp(kAp, "alpha", 1);
  net.standaloneAp(kAp2, "beta", 6, {}, 200);
  AirNode& sta = net.station(kSta1);
  net.air.setSignal(kAp2, kSta1, -61);
  // The longer beacon period is 200 TU, 204.8 ms, so this covers at least one period of each
  // access point.
  net.run(300'000);  // both access points beacon

  Micros begin = net.world.now();
  ASSERT_TRUE(sta.host().post(fw::block::scan(fw::block::scanRequest(100))));
  net.run(11 * 102'400 + 20'000);

  std::vector<HostEvent> confirms = scanConfirms(sta);
  ASSERT_EQ(confirms.size(), 3u);
  EXPECT_EQ(resultOf(confirms[2]), evt::kResultScanComplete);
  // A channel time of 100 TU on each of the 11 channels.
  EXPECT_GE(confirms[2].time - begin, 11 * 102'400u);

  struct Expect {
    MacAddress bssid;
    std::string ssid;
    uint8_t channel;
    uint16_t beaconPeriod;
    int8_t signal;
  };
  // In the order the scan meets them, channel 1 before channel 6. No signal was set for kAp, so
  // its -40 is the air's own default.
  const Expect expected[] = {
      {.bssid = kAp, .ssid = "alpha", .channel = 1, .beaconPeriod = 100, .signal = -40},
      {.bssid = kAp2, .ssid = "beta", .channel = 6, .beaconPeriod = 200, .signal = -61}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const HostEvent& e = confirms[i];
    const Expect& x = expected[i];
    EXPECT_EQ(resultOf(e), evt::kResultSuccess);
    // These offsets are plain numbers, so the test still holds the layout fixed if a shared
    // constant changes.
    EXPECT_EQ(e.word(26), dot11::capability::kEss);  // Capability
    EXPECT_EQ(bytesOf(e, 29, 6), bytesOf(x.bssid));  // Bssid
    EXPECT_EQ(e.bytes[36], x.ssid.size());           // SSID length
    EXPECT_EQ(bytesOf(e, 37, x.ssid.size()), Bytes(x.ssid.begin(), x.ssid.end()));
    EXPECT_EQ(e.bytes[71], x.channel);      // Channel
    EXPECT_EQ(e.word(22), x.beaconPeriod);  // the description's own tail
    EXPECT_EQ(e.bytes[22 + fw::desc::kBssType], 0);
    EXPECT_EQ(int8_t(e.bytes[22 + fw::desc::kSignal]), x.signal);
    uint64_t timestamp = 0;  // the BSS's timer when heard, some 300 ms after it started
    // The timer is stored low byte first, so the loop starts at the highest byte: E0 93 04 and
    // five zeros give 0x0493E0, 300000 us.
    for (int b = 7; b >= 0; --b)
      timestamp = timestamp << 8 | e.bytes[22 + fw::desc::kTimestamp + b];
    // An access point's timer starts after the world's clock, so it must stay behind the time of
    // the event.
    EXPECT_GT(timestamp, 290'000u);
    EXPECT_LT(timestamp, e.time);
  }
  // One probe request on each channel, in order.
  std::vector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(probeChannels(net, kSta1), all);
}

TEST(MacScan, TheRegulatoryDomainChoosesTheChannels) {
  struct Case {
    uint8_t domain;
    int first, last;
  };
  for (Case c :
       {Case{.domain = 0x10, .first = 1, .last = 11}, Case{.domain = 0x20, .first = 1, .last = 11},
        Case{.domain = 0x30, .first = 1, .last = 13}, Case{.domain = 0x31, .first = 10, .last = 11},
        Case{.domain = 0x32, .first = 10, .last = 13},
        Case{.domain = 0x40, .first = 14, .last = 14}}) {
    SCOPED_TRACE(int(c.domain));
    Net net;
    net.standaloneAp(kAp, "thirteen", 13);
    AirNode& sta = net.station(kSta1, c.domain);
    net.run(5000);
    ASSERT_TRUE(sta.host().post(fw::block::scan(fw::block::scanRequest(120))));
    // The longest case, 13 channels of 120 TU, takes 1,597,440 us and fits in this.
    net.run(2'000'000);

    std::vector<int> expected;
    for (int ch = c.first; ch <= c.last; ++ch) expected.push_back(ch);
    EXPECT_EQ(probeChannels(net, kSta1), expected);
    std::vector<HostEvent> confirms = scanConfirms(sta);
    ASSERT_FALSE(confirms.empty());
    EXPECT_EQ(resultOf(confirms.back()), evt::kResultScanComplete);
    // With a single confirm, entry 0 is the completion and describes no BSS, so the size is
    // checked first. The access point on channel 13 must be found for domains 0x30 and 0x32 and
    // for none of the others.
    bool found = confirms.size() == 2 && bytesOf(confirms[0], 29, 6) == bytesOf(kAp);
    EXPECT_EQ(found, c.first <= 13 && 13 <= c.last);
  }
}

TEST(MacScan, AnSsidInTheRequestNarrowsTheScan) {
  Net net;
  net.standaloneAp(kAp, "alpha", 3);
  net.standaloneAp(kAp2, "beta", 3);
  AirNode& sta = net.station(kSta1);
  net.run(5000);
  // Both access points share channel 3, so only the SSID can keep kAp out of the result.
  fw::ScanRequest scan = fw::block::scanRequest(20);
  scan.ssid = fw::SsidElement::of("beta");
  ASSERT_TRUE(sta.host().post(fw::block::scan(scan)));
  net.run(1'000'000);

  std::vector<HostEvent> confirms = scanConfirms(sta);
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(bytesOf(confirms[0], 29, 6), bytesOf(kAp2));
  EXPECT_EQ(resultOf(confirms[1]), evt::kResultScanComplete);
  // The probe request asked for that SSID.
  for (const OnAir& f : net.frames()) {
    // The body begins with the SSID element: id 0, length 4, then the four letters.
    if (f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kProbeRequest)) {
      EXPECT_EQ(Bytes(f.frame.body.begin(), f.frame.body.begin() + 6),
                (Bytes{0, 4, 'b', 'e', 't', 'a'}));
    }
  }
}

}  // namespace
}  // namespace orvanwl::test
