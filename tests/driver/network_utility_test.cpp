// The configuration utility's own requests on a live air: a scan that
// collects every network heard, and a site report of the network joined,
// each set and then read back with the query of the same number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/firmware/air_mac.h"
#include "sim/firmware/air_mac_layout.h"
#include "tests/driver/network_fixture.h"

namespace orvanwl::test::net {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Offsets in a 96-byte site-table record (those of the scan confirm).
constexpr size_t kRecordLength = 96;
constexpr size_t kBeaconPeriod = 22;
constexpr size_t kCapability = 26;
constexpr size_t kBssid = 29;
constexpr size_t kSsidLength = 36;
constexpr size_t kSsid = 37;
constexpr size_t kChannel = 71;

// What a network announces in its beacons: interval and capability.
struct Announced {
  uint16_t beaconPeriod = 0;
  uint16_t capability = 0;
};

std::map<MacAddress, Announced> BeaconsOnAir(const Network& n) {
  std::map<MacAddress, Announced> seen;
  for (const AirFrame& f : n.tb.air.record()) {
    if (f.corrupted) continue;
    auto frame = dot11::parse(std::span(f.bytes).first(f.bytes.size() - dot11::kFcsLength));
    if (!frame || !frame->fc.is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon)) continue;
    if (frame->body.size() < 12) continue;
    seen[frame->addr3] = {Le16(frame->body, 8), Le16(frame->body, 10)};
  }
  return seen;
}

class UtilityTest : public ::testing::Test {
 protected:
  // Member 0 runs "lab" on channel 6, member 2 "far" on channel 11, and
  // member 1 is connected to "lab".
  void SetUp() override {
    ASSERT_TRUE(n.startMember(0, Settings(10, "lab", 1, 6)));
    ASSERT_TRUE(n.startMember(2, Settings(10, "far", 1, 11)));
    ASSERT_TRUE(n.startMember(1, Settings(0, "lab", 1)));
    ASSERT_TRUE(n.runUntilConnected(3'000'000));
  }
  void TearDown() override { n.haltAll(); }

  Network n{3};
};

TEST_F(UtilityTest, ScanCollectsEveryNetworkOnTheAirAndJoinsNone) {
  EXPECT_EQ(n.query(1, oid::kScan, 0).size(), 0u);  // nothing collected yet
  size_t before = n.requestsTaken(1);
  RequestResult set = n.tb.host().set(n.tb.id(1), oid::kScan, {0x64, 0x00});
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(n.tb.connected(1));
  n.tb.run(1'500'000);  // eleven channels

  RequestResult tooShort = n.tb.host().query(n.tb.id(1), oid::kScan, kRecordLength);
  EXPECT_EQ(tooShort.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(tooShort.bytesNeeded, 2 * kRecordLength);
  Bytes records = n.query(1, oid::kScan, 20 * kRecordLength);
  ASSERT_EQ(records.size(), 2 * kRecordLength);

  std::map<MacAddress, Announced> beacons = BeaconsOnAir(n);
  std::map<MacAddress, std::pair<std::string, int>> found;
  for (size_t r = 0; r < 2; ++r) {
    Bytes rec(records.begin() + r * kRecordLength, records.begin() + (r + 1) * kRecordLength);
    MacAddress bssid{};
    std::copy_n(rec.begin() + kBssid, 6, bssid.begin());
    ASSERT_TRUE(beacons.contains(bssid)) << "record " << r;
    EXPECT_EQ(Le16(rec, kBeaconPeriod), beacons[bssid].beaconPeriod);
    EXPECT_EQ(Le16(rec, kCapability), beacons[bssid].capability);
    EXPECT_EQ(Le16(rec, kCapability) & 0x3, 0x1);  // an infrastructure network
    size_t length = std::min<size_t>(rec[kSsidLength], 32);
    found[bssid] = {std::string(rec.begin() + kSsid, rec.begin() + kSsid + length), rec[kChannel]};
    // Bytes the description does not cover stay 0.
    EXPECT_THAT(Bytes(rec.begin(), rec.begin() + kBeaconPeriod), Each(0));
    EXPECT_EQ(rec[95], 0);
  }
  EXPECT_EQ(found, (std::map<MacAddress, std::pair<std::string, int>>{
                       {n.address(0), {"lab", 6}}, {n.address(2), {"far", 11}}}));

  // The scan's completion posts nothing: the adapter stays off the network
  // and what it is given to send is dropped.
  EXPECT_THAT(n.managementCodes(1, before), ElementsAre(req::kScan));
  EXPECT_FALSE(n.tb.connected(1));
  size_t sent = n.tb.firmware(1).framesSent().size();
  SendResult dropped = n.send(1, EthernetFrame(n.address(0), n.address(1), 0x0800, Pattern(60)));
  n.tb.run(50'000);
  EXPECT_EQ(dropped.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(n.tb.firmware(1).framesSent().size(), sent);
}

TEST_F(UtilityTest, SiteReportDescribesTheNetworkJoined) {
  namespace site = fw::airmac::site;
  EXPECT_THAT(n.query(1, oid::kSiteReport, 101), Each(0));  // none arrived yet
  size_t before = n.requestsTaken(1);
  RequestResult set = n.tb.host().set(n.tb.id(1), oid::kSiteReport, {});
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  n.tb.run(300'000);  // resynchronised at the next beacon, then the report
  EXPECT_THAT(n.managementCodes(1, before), ElementsAre(req::kResync, req::kSite));

  Bytes report = n.query(1, oid::kSiteReport, 101);
  ASSERT_EQ(report.size(), 101u);
  EXPECT_THAT(Bytes(report.begin() + site::kBssid, report.begin() + site::kBssid + 6),
              ::testing::ElementsAreArray(n.address(0)));
  EXPECT_EQ(report[site::kChannel], 6);
  EXPECT_EQ(report[site::kRole], site::kRoleStation);
  EXPECT_EQ(report[site::kState] & site::kStateAssociated, site::kStateAssociated);
  EXPECT_GT(Le32(report, site::kBeaconsHeard), 0u);
  EXPECT_THAT(Bytes(report.begin() + site::kSsidElement, report.begin() + site::kSsidElement + 5),
              ElementsAre(0, 3, 'l', 'a', 'b'));
  // The card's own report, as it stands now, agrees on everything but the
  // counters that moved on since.
  auto& mac = dynamic_cast<fw::AirMac&>(n.tb.firmware(1).mac());
  Bytes now = mac.siteReport();
  EXPECT_EQ(Bytes(report.begin(), report.begin() + site::kBeaconsHeard),
            Bytes(now.begin(), now.begin() + site::kBeaconsHeard));
  EXPECT_EQ(Bytes(report.begin() + site::kSsidElement, report.end()),
            Bytes(now.begin() + site::kSsidElement, now.end()));
  // Nothing follows the report: the adapter stays disconnected.
  n.tb.run(500'000);
  EXPECT_THAT(n.managementCodes(1, before), ElementsAre(req::kResync, req::kSite));
  EXPECT_FALSE(n.tb.connected(1));
}

}  // namespace
}  // namespace orvanwl::test::net
