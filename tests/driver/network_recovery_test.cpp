// A network that loses a member and gets it back: the access point switched
// off and on again, a firmware that stops (the host's hang check resets the
// adapter), and a lossy link (retries, transmit failures and their counts).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/card/card.h"
#include "sim/firmware/mib.h"
#include "tests/driver/network_fixture.h"

namespace orvanwl::test::net {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(AccessPointSwitchedOff, StationsDisconnectScanAndReconnectWhenItComesBack) {
  Network n(3);
  ASSERT_TRUE(n.buildInfrastructure(2));
  size_t before1 = n.requestsTaken(1), before2 = n.requestsTaken(2);

  // The access point's card is held in reset: it falls silent.
  n.tb.card(0).writePort(card_port::kControl, 0x40);
  ASSERT_TRUE(n.tb.runUntil([&] { return !n.tb.connected(1) && !n.tb.connected(2); }, 2'000'000))
      << n.describe();
  n.tb.run(3'000'000);  // long enough for resynchronising and scanning again, twice
  for (size_t s : {1u, 2u}) {
    SCOPED_TRACE("station " + std::to_string(s));
    EXPECT_FALSE(n.tb.connected(s));
    EXPECT_EQ(n.bssid(s), kNoBssid);
    EXPECT_EQ(n.ssid(s), "");
    std::vector<uint8_t> codes = n.managementCodes(s, s == 1 ? before1 : before2);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_THAT(std::vector<uint8_t>(codes.begin(), codes.begin() + 3),
                ElementsAre(req::kResync, req::kScan, req::kScan));
    EXPECT_THAT(std::vector<uint8_t>(codes.begin() + 1, codes.end()), ::testing::Each(req::kScan));
  }
  EXPECT_FALSE(n.frameArrives(1, 2));  // sends are dropped while disconnected

  // NDIS resets the access point's adapter: the card runs its network again.
  ResetResult reset = n.tb.host().callReset(n.tb.id(0));
  EXPECT_EQ(reset.status, NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(n.runUntilConnected(3'000'000));
  for (size_t s : {1u, 2u}) EXPECT_EQ(n.bssid(s), n.address(0));
  EXPECT_TRUE(n.frameArrives(1, 2));
  EXPECT_TRUE(n.tb.host().errorLog().empty()) << n.tb.host().errorLog().describe();
  n.haltAll();
}

class FirmwareStops : public ::testing::TestWithParam<size_t> {};

TEST_P(FirmwareStops, HangCheckResetsTheAdapterAndTheNetworkComesBack) {
  size_t hung = GetParam();
  Network n(3);
  ASSERT_TRUE(n.buildInfrastructure(2));
  ASSERT_TRUE(n.frameArrives(1, 2));
  // The hang check compares with the word it sampled at its last check: let
  // it take one while the firmware runs.
  const AdapterRecord& record = n.tb.host().adapter(n.tb.id(hung));
  ASSERT_TRUE(n.tb.runUntil([&] { return record.hangChecks >= 1; }, 2'100'000));

  std::vector<size_t> before{n.requestsTaken(0), n.requestsTaken(1), n.requestsTaken(2)};
  n.tb.firmware(hung).hang();
  ASSERT_TRUE(n.tb.runUntil([&] { return record.resets == 1; }, 2'100'000));
  EXPECT_EQ(record.hangChecks, 2u);
  ASSERT_TRUE(n.runUntilConnected(5'000'000));
  for (size_t m : {0u, 1u, 2u})
    EXPECT_EQ(n.tb.host().adapter(n.tb.id(m)).resets, m == hung ? 1u : 0u) << "member " << m;
  EXPECT_TRUE(n.tb.firmware(hung).running());
  EXPECT_EQ(n.tb.firmware(hung).boots(), 2u);
  EXPECT_EQ(n.bssid(1), n.address(0));
  EXPECT_EQ(n.bssid(2), n.address(0));
  std::vector<uint8_t> rejoin{req::kJoin, req::kAuthenticate, req::kAssociate};
  if (hung == 0) {
    // The network started again; its stations lost it meanwhile, resynchronised, scanned and
    // joined it again.
    EXPECT_THAT(n.managementCodes(0, before[0]), ElementsAre(req::kStart));
    for (size_t s : {1u, 2u}) {
      std::vector<uint8_t> codes = n.managementCodes(s, before[s]);
      ASSERT_GE(codes.size(), 5u) << "station " << s;
      EXPECT_EQ(codes.front(), req::kResync);
      EXPECT_EQ(codes[1], req::kScan);
      EXPECT_THAT(std::vector<uint8_t>(codes.end() - 3, codes.end()), ElementsAreArray(rejoin));
    }
  } else {
    // The station started afresh; the others did not notice.
    EXPECT_THAT(n.managementCodes(1, before[1]),
                ElementsAre(req::kScan, req::kJoin, req::kAuthenticate, req::kAssociate));
    EXPECT_THAT(n.managementCodes(0, before[0]), IsEmpty());
    EXPECT_THAT(n.managementCodes(2, before[2]), IsEmpty());
  }
  EXPECT_TRUE(n.frameArrives(1, 2, 1));
  EXPECT_TRUE(n.frameArrives(2, 1, 2));
  EXPECT_TRUE(n.tb.host().errorLog().empty()) << n.tb.host().errorLog().describe();
  n.haltAll();
}

INSTANTIATE_TEST_SUITE_P(Members, FirmwareStops, ::testing::Values(0u, 1u), [](const auto& info) {
  return info.param == 0 ? "AccessPoint" : "Station";
});

TEST(LossyLink, RetriesThenTransmitFailuresAreCounted) {
  Network n(3);
  ASSERT_TRUE(n.buildInfrastructure(2));
  MacAddress ap = n.address(0), s1 = n.address(1), s2 = n.address(2);
  n.bssTable(0);  // the relay knows both stations
  RecordingProtocol second;
  n.tb.host().bindProtocol(n.tb.id(2), second);
  const fw::mib::Table& mib = n.tb.firmware(1).mib();
  uint32_t retries0 = mib.counter(fw::mib::kTxRetries);
  uint32_t failures0 = mib.counter(fw::mib::kTxFailures);
  uint32_t ackFailures0 = mib.counter(fw::mib::kAckFailures);
  size_t airFrames0 = n.tb.air.record().size();

  // Half of station 1's frames to the access point are lost: retries carry
  // most of them through.
  n.tb.air.setLoss(s1, ap, 0.5);
  constexpr uint32_t kSent = 20;
  for (uint32_t i = 0; i < kSent; ++i) {
    n.send(1, EthernetFrame(s2, s1, 0x0800, Pattern(200, uint8_t(i))));
    n.tb.run(20'000);
  }
  n.tb.run(200'000);
  uint32_t ok = n.counter(1, oid::kXmitOk), failed = n.counter(1, oid::kXmitError);
  EXPECT_EQ(ok + failed, kSent);
  EXPECT_GT(ok, kSent / 2);
  EXPECT_EQ(second.frames().size(), ok);  // each acknowledged frame was relayed once
  uint32_t retries = mib.counter(fw::mib::kTxRetries) - retries0;
  EXPECT_GT(retries, 0u);
  EXPECT_EQ(mib.counter(fw::mib::kTxFailures) - failures0, failed);
  EXPECT_EQ(mib.counter(fw::mib::kAckFailures) - ackFailures0, retries + failed);
  size_t retried = 0;
  for (size_t i = airFrames0; i < n.tb.air.record().size(); ++i) {
    const AirFrame& f = n.tb.air.record()[i];
    retried += f.sender == s1 && (f.bytes[1] & dot11::fc_flag::kRetry) != 0;
  }
  EXPECT_EQ(retried, retries);

  // Nothing gets through: each frame is tried seven times (the short retry
  // limit), then fails.
  n.tb.air.setLoss(s1, ap, 1.0);
  for (uint8_t i = 0; i < 3; ++i) {
    n.send(1, EthernetFrame(s2, s1, 0x0800, Pattern(200, i)));
    n.tb.run(20'000);
  }
  n.tb.run(500'000);
  EXPECT_EQ(n.counter(1, oid::kXmitOk), ok);
  EXPECT_EQ(n.counter(1, oid::kXmitError), failed + 3);
  EXPECT_EQ(mib.counter(fw::mib::kTxFailures) - failures0, failed + 3);
  EXPECT_EQ(mib.counter(fw::mib::kTxRetries) - retries0, retries + 3 * 6);
  EXPECT_EQ(mib.counter(fw::mib::kAckFailures) - ackFailures0, retries + failed + 3 * 7);
  EXPECT_EQ(second.frames().size(), ok);
  // The station is still connected: the access point's beacons reach it.
  EXPECT_TRUE(n.tb.connected(1));
  n.tb.host().unbindProtocol(n.tb.id(2), second);
  n.haltAll();
}

}  // namespace
}  // namespace orvanwl::test::net
