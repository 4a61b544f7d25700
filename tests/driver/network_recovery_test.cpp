// A network that loses a member and gets it back: the access point switched
// off and on again, a firmware that stops (the host's hang check resets the
// adapter), and a lossy link (retries, transmit failures and their counts).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/card/card.h"
#include "sim/firmware/mib.h"
#include "tests/driver/network_fixture.h"
#include "tests/support/case_name.h"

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

// A firmware that hangs soon after a card start, before the hang check's
// first comparison: the start takes the sample, so the first check after the
// hang finds the word changed and the reset brings the station back.
struct EarlyHang {
  std::string name;
  Micros after;     // world time from the start to the hang
  bool afterReset;  // the start is the restart of a reset after an earlier hang
};

void PrintTo(const EarlyHang& c, std::ostream* os) { *os << c.name; }

class HangSoonAfterAStart : public ::testing::TestWithParam<EarlyHang> {};

TEST_P(HangSoonAfterAStart, IsFoundAtTheNextCheckAndTheStationComesBack) {
  const EarlyHang& c = GetParam();
  Network n(2);
  ASSERT_TRUE(n.startMember(0, Settings(10, "lab", 1, 6)));
  ASSERT_TRUE(n.startMember(1, Settings(0, "lab")));
  const AdapterRecord& record = n.tb.host().adapter(n.tb.id(1));
  uint64_t resets = 0;
  if (c.afterReset) {
    // A first hang once the station runs, found and reset as usual.
    ASSERT_TRUE(n.runUntilConnected(3'000'000));
    ASSERT_TRUE(n.tb.runUntil([&] { return record.hangChecks >= 1; }, 2'100'000));
    n.tb.firmware(1).hang();
    ASSERT_TRUE(
        n.tb.runUntil([&] { return record.resets == 1 && n.tb.adapter(1)->ResetInProgress == 0; },
                      2'500'000, 1'000));
    resets = 1;
  }
  Micros started = n.tb.world.now();
  uint64_t checks = record.hangChecks;
  n.tb.world.at(started + c.after, [&] { n.tb.firmware(1).hang(); });

  // The next check finds it.
  ASSERT_TRUE(n.tb.runUntil([&] { return record.hangChecks > checks; }, 2'100'000, 1'000));
  EXPECT_EQ(record.resets, resets + 1) << "the first check after the hang resets the adapter";
  ASSERT_TRUE(n.runUntilConnected(5'000'000));
  EXPECT_TRUE(n.tb.firmware(1).running());
  EXPECT_TRUE(n.frameArrives(1, 0, 1));
  EXPECT_TRUE(n.frameArrives(0, 1, 2));
  n.tb.run(4'000'000);  // running again: the later checks see a steady word
  EXPECT_EQ(record.resets, resets + 1);
  EXPECT_TRUE(n.tb.host().errorLog().empty()) << n.tb.host().errorLog().describe();
  n.haltAll();
}

INSTANTIATE_TEST_SUITE_P(Hangs, HangSoonAfterAStart,
                         ::testing::Values(EarlyHang{"300 ms after initialize", 300'000, false},
                                           EarlyHang{"1500 ms after initialize", 1'500'000, false},
                                           EarlyHang{"500 ms after a reset", 500'000, true}),
                         NamedBy<&EarlyHang::name>());

// A reset while the computer has no memory to give: the card restarts, but
// its first request (a scan, with scratch memory) cannot be posted, and
// nothing else would move the station on. Each later hang check asks for a
// reset again, one restart per check, until the memory is back.
TEST(RestartWithoutMemory, IsTriedAgainAtEachCheckUntilTheStationConnects) {
  Network n(2);
  ASSERT_TRUE(n.buildInfrastructure(1));
  const AdapterRecord& record = n.tb.host().adapter(n.tb.id(1));
  ASSERT_TRUE(n.tb.runUntil([&] { return record.hangChecks >= 1; }, 2'100'000, 1'000));
  auto firstRequestFailures = [&] {
    size_t count = 0;
    for (const ErrorLogEntry& e : n.tb.host().errorLog().forAdapter(n.tb.id(1)))
      count += e.values == std::vector<ULONG>{0x0F};
    return count;
  };

  n.tb.host().memory().failEvery(true);
  EXPECT_EQ(n.tb.host().callReset(n.tb.id(1)).status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(firstRequestFailures(), 1u);
  uint64_t checks = record.hangChecks;
  n.tb.run(4'000'000);
  EXPECT_EQ(record.hangChecks, checks + 2);
  EXPECT_EQ(record.resets, 1u + 2u) << "one restart per check";
  EXPECT_EQ(firstRequestFailures(), 3u);
  EXPECT_FALSE(n.tb.connected(1));

  n.tb.host().memory().failEvery(false);
  ASSERT_TRUE(n.tb.runUntil([&] { return record.resets == 4; }, 2'100'000, 1'000));
  ASSERT_TRUE(n.runUntilConnected(3'000'000));
  EXPECT_EQ(firstRequestFailures(), 3u);
  EXPECT_TRUE(n.frameArrives(1, 0, 1));
  EXPECT_TRUE(n.frameArrives(0, 1, 2));
  n.tb.run(4'000'000);  // connected: no more restarts
  EXPECT_EQ(record.resets, 4u);
  n.haltAll();
}

// A protocol with a full transmit queue: it keeps `depth` frames in the
// driver's hands and sends the next as each is completed (once the handler
// has returned). A send the driver does not take (disconnected) is tried
// again 10 ms later, as a protocol's queue is restarted by its timer.
class SaturatingSender : public Protocol {
 public:
  SaturatingSender(Testbed& tb, AdapterId id, Bytes frame, size_t depth)
      : tb_(tb), id_(id), frame_(std::move(frame)), depth_(depth) {}

  void start() {
    tb_.host().post([this] { fill(); });
  }
  void stop() { stopped_ = true; }

  void receive(ReceiveIndication&) override { ++received_; }
  void sendComplete(AdapterId, uint64_t packet, NDIS_STATUS) override {
    ++completions_[packet];
    ++completed_;
    if (refillPosted_ || stopped_) return;
    refillPosted_ = true;
    tb_.host().post([this] { fill(); });
  }

  // Each frame the driver pended was completed once, and no other one was.
  ::testing::AssertionResult eachPendedCompletedOnce() const {
    for (const auto& [packet, status] : sent_) {
      auto it = completions_.find(packet);
      size_t n = it == completions_.end() ? 0 : it->second;
      if (n != (status == NDIS_STATUS_PENDING ? 1u : 0u))
        return ::testing::AssertionFailure()
               << "packet " << packet << " (status " << std::hex << status << std::dec
               << ") completed " << n << " times";
    }
    return ::testing::AssertionSuccess() << sent_.size() << " sends";
  }
  size_t pended() const { return pended_; }
  size_t received() const { return received_; }  // frames indicated on this adapter

 private:
  void fill() {
    refillPosted_ = false;
    while (!stopped_ && pended_ - completed_ < depth_) {
      SendResult r = tb_.host().send(id_, PacketSpec::single(frame_));
      sent_.emplace_back(r.packet, r.status);
      if (r.status != NDIS_STATUS_PENDING) {
        if (pended_ == completed_ && !refillPosted_) {
          refillPosted_ = true;
          tb_.world.after(10'000, [this] { tb_.host().post([this] { fill(); }); });
        }
        return;
      }
      ++pended_;
    }
  }

  Testbed& tb_;
  AdapterId id_;
  Bytes frame_;
  size_t depth_;
  bool stopped_ = false;
  bool refillPosted_ = false;
  size_t pended_ = 0, completed_ = 0, received_ = 0;
  std::vector<std::pair<PacketId, NDIS_STATUS>> sent_;
  std::map<PacketId, size_t> completions_;
};

// A utility restarts the sending station in the middle of a saturated flow
// through the relay: the card restarts empty, so the frames waiting in the
// driver get no transmit confirmation; they are answered at the restart, and
// the flow goes on as soon as the station is connected again.
TEST(UtilityRestartUnderTraffic, SaturatedFlowResumesAfterTheReconnection) {
  Network n(3);
  ASSERT_TRUE(n.buildInfrastructure(2));
  n.bssTable(0);  // the relay knows both stations
  SaturatingSender sender(n.tb, n.tb.id(1),
                          EthernetFrame(n.address(2), n.address(1), 0x0800, Pattern(1000, 7)), 32);
  RecordingProtocol receiver;
  n.tb.host().bindProtocol(n.tb.id(1), sender);
  n.tb.host().bindProtocol(n.tb.id(2), receiver);
  sender.start();
  n.tb.run(1'000'000);
  size_t before = receiver.frames().size();
  ASSERT_GT(before, 50u);
  ASSERT_EQ(n.tb.host().outstandingPackets(n.tb.id(1)).size(), 32u) << "the driver holds a queue";

  EXPECT_EQ(n.tb.host().set(n.tb.id(1), oid::kReset, {}).status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(n.tb.host().outstandingPackets(n.tb.id(1)).empty());
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(1); }, 3'000'000, 1'000)) << n.describe();
  Micros reconnected = n.tb.world.now();
  n.tb.run(1'000'000);
  std::vector<Micros> after;
  for (size_t i = before; i < receiver.frames().size(); ++i)
    if (receiver.frames()[i].time >= reconnected) after.push_back(receiver.frames()[i].time);
  ASSERT_FALSE(after.empty()) << "nothing arrived in the second after the reconnection";
  EXPECT_LT(after.front() - reconnected, 1'000'000u);
  EXPECT_GT(after.size(), 50u) << "the flow goes on, not a frame or two";

  sender.stop();
  n.tb.run(1'000'000);
  EXPECT_TRUE(n.tb.host().outstandingPackets(n.tb.id(1)).empty());
  EXPECT_TRUE(sender.eachPendedCompletedOnce());
  n.tb.host().unbindProtocol(n.tb.id(1), sender);
  n.tb.host().unbindProtocol(n.tb.id(2), receiver);
  n.haltAll();
}

// A utility restarts the access point while both stations saturate the
// air through its relay: the restarted access point deauthenticates them,
// and a station's resynchronisation finds its card full of frames. Each
// station is connected again within a hang check and a scan.
TEST(UtilityRestartUnderTraffic, StationsReconnectAfterTheirAccessPointRestarts) {
  Network n(3);
  ASSERT_TRUE(n.buildInfrastructure(2));
  n.bssTable(0);
  SaturatingSender one(n.tb, n.tb.id(1),
                       EthernetFrame(n.address(2), n.address(1), 0x0800, Pattern(1000, 1)), 32);
  SaturatingSender two(n.tb, n.tb.id(2),
                       EthernetFrame(n.address(1), n.address(2), 0x0800, Pattern(1000, 2)), 32);
  n.tb.host().bindProtocol(n.tb.id(1), one);
  n.tb.host().bindProtocol(n.tb.id(2), two);
  one.start();
  two.start();
  n.tb.run(1'000'000);

  EXPECT_EQ(n.tb.host().set(n.tb.id(0), oid::kReset, {}).status, NDIS_STATUS_SUCCESS);
  Micros restarted = n.tb.world.now();
  ASSERT_TRUE(n.tb.runUntil([&] { return !n.tb.connected(1) && !n.tb.connected(2); }, 500'000))
      << "the access point's restart ends both associations";
  ASSERT_TRUE(n.runUntilConnected(5'000'000));
  EXPECT_LT(n.tb.world.now() - restarted, 4'000'000u);
  size_t received1 = one.received(), received2 = two.received();
  n.tb.run(1'000'000);
  // Both flows go on (the relay forwards what its card has room for at once:
  // a dozen or two frames a second each, as before the restart).
  EXPECT_GE(one.received(), received1 + 10);
  EXPECT_GE(two.received(), received2 + 10);
  one.stop();
  two.stop();
  n.tb.run(1'000'000);
  EXPECT_TRUE(one.eachPendedCompletedOnce());
  EXPECT_TRUE(two.eachPendedCompletedOnce());
  n.tb.host().unbindProtocol(n.tb.id(1), one);
  n.tb.host().unbindProtocol(n.tb.id(2), two);
  n.haltAll();
}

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
