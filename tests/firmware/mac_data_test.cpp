/*
 * Runs whole stations and access points over a simulated air and checks data transfer from both
 * sides: the events each host receives and the frames recorded on the channel. A test posts data
 * at one host, lets simulated time pass until an event arrives, then examines the record from a
 * saved position onward. That position has to be taken after the joining traffic and before the
 * post, or the frame counts would be wrong. Loss and backoff are set per test to force retries,
 * failures and collisions at known moments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/bss_description.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mac_request_blocks.h"
#include "sim/firmware/mib.h"
#include "tests/firmware/mac_net.h"

namespace orvanwl::test {
namespace {

namespace evt = fw::evt;
namespace flag = dot11::fc_flag;

// An LLC/SNAP header of eight bytes with the IPv4 type, then n fill bytes, 68 in all by default.
// The fill value tells one test body from another.
Bytes llcBody(uint8_t fill, size_t n = 60) {
  Bytes b{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
  b.resize(8 + n, fill);
  return b;
}

// Retransmissions and relayed copies are frames of their own here, so the size of the result is
// the number of transmissions, not of messages.
std::vector<OnAir> dataFrames(const Net& net, size_t from) {
  std::vector<OnAir> out;
  for (const OnAir& f : net.frames(from))
    if (f.frame.fc.is(dot11::FrameType::kData, dot11::data::kData)) out.push_back(f);
  return out;
}

// Masks out the other flags, such as the retry bit, so the direction can be compared exactly.
uint8_t dsBits(const OnAir& f) { return f.frame.fc.flags & (flag::kToDs | flag::kFromDs); }

class ThroughAnAccessPoint : public ::testing::Test {
 protected:
  void SetUp() override {
    ap = &net.relayingAp(kAp, "lab", 11);
    ASSERT_TRUE(net.connect(sta1, kAp));
    ASSERT_TRUE(net.connect(sta2, kAp));
    net.run(10'000);
    // Set after both stations have joined and a further 10 ms have passed, so the frames of the
    // joining before it are not counted.
    mark = net.air.record().size();
  }
  // Has to be declared before the stations, whose initialisers call it; members are built in order
  // of declaration.
  Net net;
  AirNode& sta1 = net.station(kSta1);
  AirNode& sta2 = net.station(kSta2);
  AirNode* ap = nullptr;
  size_t mark = 0;
};

// True once an ACK to `to` has gone over the air since `from`.
bool ackSent(const Net& net, size_t from, const MacAddress& to) {
  const auto& record = net.air.record();
  for (size_t i = from; i < record.size(); ++i) {
    auto fc = dot11::peekFrameControl(record[i].bytes);
    auto a1 = dot11::peekAddress1(record[i].bytes);
    // An ACK carries its receiver's address but not its sender's, so this cannot tell which node
    // sent it.
    if (fc && a1 && fc->is(dot11::FrameType::kControl, dot11::ctrl::kAck) && *a1 == to) return true;
  }
  return false;
}

TEST_F(ThroughAnAccessPoint, DataGoesToTheAccessPointAndFromItInTheAddressOrderOfEachWay) {
  struct Way {
    AirNode* from;
    AirNode* to;
  };
  for (Way w : {Way{.from = &sta1, .to = &sta2}, Way{.from = &sta2, .to = &sta1}}) {
    MacAddress a = w.from->address(), b = w.to->address();
    SCOPED_TRACE(dot11::toString(a));
    // Moved forward on each pass, so the second direction does not count the two frames of the
    // first.
    mark = net.air.record().size();
    Bytes body = llcBody(a[5]);
    ASSERT_TRUE(w.from->host().postData(b, a, body));
    auto rx = net.await(*w.to, evt::kRxIndication, 100'000);
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->address(evt::kRxDestination), b);  // the final DA and SA
    EXPECT_EQ(rx->address(evt::kRxSource), a);
    // The length covers the 24-byte 802.11 header and the 4-byte FCS as well: 68 + 28 = 96.
    EXPECT_EQ(rx->word(evt::kRxFrameLength), body.size() + 28);
    EXPECT_EQ(rx->body, body);

    std::vector<OnAir> data = dataFrames(net, mark);
    // One frame goes up to the access point and one comes down from it; a retry or a direct frame
    // between the stations would change the count.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(dsBits(data[0]), flag::kToDs);  // A1 BSSID, A2 SA, A3 DA
    EXPECT_EQ(data[0].frame.addr1, kAp);
    EXPECT_EQ(data[0].frame.addr2, a);
    EXPECT_EQ(data[0].frame.addr3, b);
    EXPECT_EQ(dsBits(data[1]), flag::kFromDs);  // A1 DA, A2 BSSID, A3 SA
    EXPECT_EQ(data[1].frame.addr1, b);
    EXPECT_EQ(data[1].frame.addr2, kAp);
    EXPECT_EQ(data[1].frame.addr3, a);
    EXPECT_EQ(data[0].frame.body, body);  // the LLC as the host gave it
    EXPECT_EQ(data[0].air.rate, Rate::k2Mbps);

    auto tx = w.from->host().events(evt::kTxConfirm);
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.back().bytes[evt::kTxStatus], evt::kTxSent);
  }
}

TEST_F(ThroughAnAccessPoint, AGroupFrameReachesTheOthersButNotItsSender) {
  size_t before = sta1.host().events(evt::kRxIndication).size();
  ASSERT_TRUE(sta1.host().postData(dot11::kBroadcast, kSta1, llcBody(0x42)));
  auto rx = net.await(sta2, evt::kRxIndication, 100'000);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->address(evt::kRxDestination), dot11::kBroadcast);
  EXPECT_EQ(rx->address(evt::kRxSource), kSta1);
  // Gives a copy wrongly delivered to the sender time to arrive before its events are counted
  // again.
  net.run(100'000);

  std::vector<OnAir> data = dataFrames(net, mark);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(dsBits(data[1]), flag::kFromDs);
  EXPECT_EQ(data[1].frame.addr1, dot11::kBroadcast);
  EXPECT_EQ(data[1].frame.addr3, kSta1);
  // The sender heard the relayed frame, and dropped it.
  const auto& heardBy = data[1].air.heardBy;
  EXPECT_NE(std::find(heardBy.begin(), heardBy.end(), kSta1), heardBy.end());
  EXPECT_EQ(sta1.host().events(evt::kRxIndication).size(), before);
  auto tx = sta1.host().events(evt::kTxConfirm);
  ASSERT_FALSE(tx.empty());
  EXPECT_EQ(tx.back().bytes[evt::kTxStatus], evt::kTxSent);
}

TEST_F(ThroughAnAccessPoint, ARetransmissionAfterALostAckIsDroppedAsADuplicate) {
  size_t before = ap->host().events(evt::kRxIndication).size();
  net.air.setLoss(kAp, kSta1, 1.0);  // the first ACK is lost
  ASSERT_TRUE(sta1.host().postData(kAp, kSta1, llcBody(0x11)));
  // Advances in steps of 10 us, for at most 100 ms, until the ACK is on the record, where it
  // appears even though the station misses it. The loss must be lifted before the retry is
  // answered; with a coarse step the second ACK could be lost too, and the retry count would no
  // longer be 1.
  for (int i = 0; i < 10'000 && !ackSent(net, mark, kSta1); ++i) net.run(10);
  net.air.setLoss(kAp, kSta1, 0.0);
  auto tx = net.await(sta1, evt::kTxConfirm, 100'000);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->bytes[evt::kTxStatus], evt::kTxSent);
  EXPECT_EQ(tx->bytes[evt::kTxRetries], 1);

  std::vector<OnAir> data = dataFrames(net, mark);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_FALSE(data[0].frame.fc.has(flag::kRetry));
  EXPECT_TRUE(data[1].frame.fc.has(flag::kRetry));
  // The repeated sequence number together with the retry bit is what marks the second frame as a
  // duplicate. The access point still acknowledges it, or the station would go on retrying, but
  // its host sees the body once.
  EXPECT_EQ(data[0].frame.sequenceNumber, data[1].frame.sequenceNumber);
  EXPECT_EQ(ap->host().events(evt::kRxIndication).size(), before + 1);
  EXPECT_EQ(counter(net, *ap, fw::mib::kDuplicates), 1u);
}

TEST_F(ThroughAnAccessPoint, WhenTheRetriesRunOutTheConfirmFailsAndTheCountersSaySo) {
  const uint16_t ids[] = {fw::mib::kTxFrames, fw::mib::kTxFailures, fw::mib::kTxRetries,
                          fw::mib::kAckFailures};
  std::map<uint16_t, uint32_t> before;
  // Joining has already raised some of these counters, so the test compares differences.
  for (uint16_t id : ids) before[id] = counter(net, sta1, id);
  mark = net.air.record().size();
  // Only the way to the access point is cut: it hears nothing and so has nothing to acknowledge.
  net.air.setLoss(kSta1, kAp, 1.0);
  Bytes body = llcBody(0x77);
  ASSERT_TRUE(sta1.host().postData(kAp, kSta1, body));
  auto tx = net.await(sta1, evt::kTxConfirm, 500'000);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->bytes[evt::kTxStatus], evt::kTxNoAck);
  EXPECT_EQ(tx->bytes[evt::kTxRetries], 6);

  std::vector<OnAir> data = dataFrames(net, mark);
  ASSERT_EQ(data.size(), 7u);  // the short retry limit: seven attempts
  for (size_t i = 1; i < data.size(); ++i) EXPECT_TRUE(data[i].frame.fc.has(flag::kRetry));
  net.air.setLoss(kSta1, kAp, 0.0);
  // Seven attempts are one first try and six retries, each lacking its ACK: 6 retries and 7 ACK
  // failures. The message as a whole is one failure, and it does not count as a transmitted frame.
  const std::map<uint16_t, uint32_t> added = {{fw::mib::kTxFrames, 0},
                                              {fw::mib::kTxFailures, 1},
                                              {fw::mib::kTxRetries, 6},
                                              {fw::mib::kAckFailures, 7}};
  for (uint16_t id : ids) EXPECT_EQ(counter(net, sta1, id) - before[id], added.at(id)) << id;
  EXPECT_EQ(sta1.mac().siteStatistics().txFailures, 1u);
}

TEST(MacData, NotConnectedNothingIsSent) {
  Net net;
  AirNode& sta = net.station(kSta1);
  net.run(5000);
  size_t mark = net.air.record().size();
  // Posting succeeds because the queue accepts the request; the refusal comes later, as the status
  // of the confirm.
  ASSERT_TRUE(sta.host().postData(kSta2, kSta1, llcBody(1)));
  auto tx = net.await(sta, evt::kTxConfirm, 10'000);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->bytes[evt::kTxStatus], fw::airmac::kTxNoNetwork);
  EXPECT_TRUE(dataFrames(net, mark).empty());
}

TEST(MacData, AnIndependentBssSharesItsBeaconsAndCarriesDataWithoutDsBits) {
  Net net;
  AirNode& a = net.station(kSta1);
  AirNode& b = net.station(kSta2);
  net.run(5000);
  auto started = net.request(a, fw::block::start(fw::block::startRequest("adhoc", 9, 100, true)),
                             evt::kStartConfirm);
  ASSERT_TRUE(started);
  EXPECT_EQ(resultOf(*started), 0);
  net.run(300'000);
  auto scan = net.request(b, fw::block::scan(fw::block::scanRequest(20, 1)), evt::kScanConfirm);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->word(26), dot11::capability::kIbss);
  EXPECT_EQ(scan->bytes[22 + fw::desc::kBssType], 1);
  net.run(300'000);
  // The second station joins with the description it heard in its scan, so the beacon's contents
  // are tested along the way.
  auto d = fw::BssDescription::decode(
      std::span<const uint8_t>(scan->bytes).subspan(evt::kScanDescription));
  auto joined = net.request(b, fw::block::join({10, d}), evt::kJoinConfirm);
  ASSERT_TRUE(joined);
  EXPECT_EQ(resultOf(*joined), 0);

  size_t mark = net.air.record().size();
  // A beacon interval of 100 time units of 1,024 us is 102,400 us, and thirty of them are
  // 3,072,000 us.
  net.run(3'072'000);  // thirty beacon periods
  std::map<MacAddress, int> beacons;
  std::vector<Micros> times;
  for (const OnAir& f : net.frames(mark)) {
    if (!f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon)) continue;
    // Address 3 is the BSSID, which stays that of the station that started the network even when
    // the other member sends the beacon.
    EXPECT_EQ(f.frame.addr3, kSta1);
    // The capability field follows the 8-byte timestamp and the 2-byte interval, low byte first.
    EXPECT_EQ(f.frame.body[10] | f.frame.body[11] << 8, dot11::capability::kIbss);
    ++beacons[f.frame.addr2];
    times.push_back(f.air.start);
  }
  // Both members beacon; every period has a beacon, and none has more than two (when both
  // members' random delays end in the same slot; otherwise the later one is taken back).
  EXPECT_GT(beacons[kSta1], 3);
  EXPECT_GT(beacons[kSta2], 3);
  std::map<Micros, int> perPeriod;
  // Adding half a period rounds to the nearest one, since random delays put beacons a little early
  // or late against the first. A beacon 3,000 us early for period 2 gives (201,800 + 51,200) /
  // 102,400 = 2; without the half it would fall into period 1.
  for (Micros t : times) ++perPeriod[(t - times[0] + 51'200) / 102'400];
  EXPECT_GE(perPeriod.size(), 29u);
  for (const auto& [period, n] : perPeriod) EXPECT_LE(n, 2) << period;
  // A period without a beacon would leave a gap of about 204,800 us, well above this limit.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i] - times[i - 1], 150'000u);

  mark = net.air.record().size();
  ASSERT_TRUE(b.host().postData(kSta1, kSta2, llcBody(5)));
  auto rx = net.await(a, evt::kRxIndication, 100'000);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->address(evt::kRxDestination), kSta1);
  EXPECT_EQ(rx->address(evt::kRxSource), kSta2);
  std::vector<OnAir> data = dataFrames(net, mark);
  // Members reach each other directly, so there is no relayed second frame.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(dsBits(data[0]), 0);  // A1 DA, A2 SA, A3 BSSID
  EXPECT_EQ(data[0].frame.addr1, kSta1);
  EXPECT_EQ(data[0].frame.addr2, kSta2);
  EXPECT_EQ(data[0].frame.addr3, kSta1);
}

TEST(MacData, FramesDamagedOnTheChannelAreCountedAsFcsErrors) {
  Net net;
  AirNode& a = net.station(kSta1);
  AirNode& b = net.station(kSta2);
  // Joins no network; it is there to overhear the damaged frames and count them.
  AirNode& listener = net.station(kAp);
  net.run(5000);
  auto started = net.request(a, fw::block::start(fw::block::startRequest("adhoc", 1, 100, true)),
                             evt::kStartConfirm);
  ASSERT_TRUE(started);
  fw::BssDescription d;
  d.bssid = kSta1;
  d.capability = dot11::capability::kIbss;
  ASSERT_TRUE(net.request(b, fw::block::join({10, d}), evt::kJoinConfirm));
  uint32_t before = counter(net, listener, fw::mib::kFcsErrors);

  // Both send in the same slot: the frames collide.
  size_t mark = net.air.record().size();
  // With a backoff of zero for everyone, neither station waits longer than the other. Broadcasts
  // are not acknowledged, so the collision brings no retries that would add frames.
  net.air.setBackoffSource([](const dot11::MacAddress&, unsigned) { return 0u; });
  ASSERT_TRUE(a.host().postData(dot11::kBroadcast, kSta1, llcBody(1)));
  ASSERT_TRUE(b.host().postData(dot11::kBroadcast, kSta2, llcBody(2)));
  net.run(5000);
  net.air.setBackoffSource({});
  size_t damaged = 0;
  // The expected number is taken from the record, so any other frame damaged on this channel in
  // the meantime is included on both sides of the comparison.
  for (size_t i = mark; i < net.air.record().size(); ++i)
    damaged += net.air.record()[i].corrupted && net.air.record()[i].channel == 1;
  EXPECT_GE(damaged, 2u);
  EXPECT_EQ(counter(net, listener, fw::mib::kFcsErrors) - before, damaged);
  EXPECT_TRUE(listener.host().events(evt::kRxIndication).empty());
}

// The same seed gives the same air, byte for byte and microsecond for microsecond.
std::vector<AirFrame> scenario(uint64_t seed) {
  Net net(seed);
  net.relayingAp(kAp, "lab", 1);
  AirNode& a = net.station(kSta1);
  AirNode& b = net.station(kSta2);
  // EXPECT is used because ASSERT can only return from a function without a result.
  EXPECT_TRUE(net.connect(a, kAp));
  EXPECT_TRUE(net.connect(b, kAp));
  for (int i = 0; i < 5; ++i) {
    a.host().postData(kSta2, kSta1, llcBody(uint8_t(i)));
    b.host().postData(dot11::kBroadcast, kSta2, llcBody(uint8_t(i + 9)));
  }
  net.run(200'000);
  return net.air.record();
}

TEST(MacData, TheSameSeedGivesTheSameAir) {
  std::vector<AirFrame> first = scenario(7);
  // Makes sure there is real traffic to compare; two nearly empty records would match too easily.
  EXPECT_GT(first.size(), 50u);
  EXPECT_EQ(first, scenario(7));
  // Another seed has to change the record, which shows that the seed really reaches the random
  // choices.
  EXPECT_NE(first, scenario(8));
}

}  // namespace
}  // namespace orvanwl::test
