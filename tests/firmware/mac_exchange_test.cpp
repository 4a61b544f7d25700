// The frame exchanges of the MAC engine as the standard has them: the
// Duration field of every frame, RTS/CTS above the MIB's RTS threshold with
// its MIB counters, beacons by the DCF at their target times with the timer
// as they go, and independent networks that merge with their timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mac_request_blocks.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/requests.h"
#include "tests/firmware/mac_net.h"

namespace orvanwl::test {
namespace {

namespace evt = fw::evt;

Bytes llcBody(size_t n) {
  Bytes b{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
  b.resize(8 + n, 0x42);
  return b;
}

uint16_t durationOf(const AirFrame& f) { return Le16(f.bytes, 2); }

std::optional<dot11::FrameControl> controlOf(const AirFrame& f) {
  return dot11::peekFrameControl(f.bytes);
}

bool isControl(const AirFrame& f, uint8_t subtype) {
  auto fc = controlOf(f);
  return fc && fc->is(dot11::FrameType::kControl, subtype);
}

class Exchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ap = &net.standaloneAp(kAp, "lab", 4);
    ASSERT_TRUE(net.connect(sta, kAp));
    net.run(10'000);
  }
  Net net;
  AirNode& sta = net.station(kSta1);
  AirNode* ap = nullptr;
};

// Directed data and management frames carry SIFS + ACK time, group frames,
// beacons and ACKs 0 (the ACK of a 2 Mbit/s frame goes at 2 Mbit/s: 248 us,
// of a 1 Mbit/s one at 1 Mbit/s: 304 us).
TEST_F(Exchanges, EveryFrameCarriesTheDurationOfWhatFollowsIt) {
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, llcBody(100)));
  ASSERT_TRUE(ap->host().postData(dot11::kBroadcast, kAp, llcBody(100)));
  net.run(300'000);
  std::map<std::string, std::set<uint16_t>> seen;
  for (const AirFrame& f : net.air.record()) {
    auto fc = controlOf(f);
    ASSERT_TRUE(fc);
    bool group = dot11::isGroup(*dot11::peekAddress1(f.bytes));
    std::string kind = std::to_string(int(fc->type)) + "/" + std::to_string(fc->subtype) +
                       (group ? " group" : " directed");
    seen[kind].insert(durationOf(f));
  }
  using Set = std::set<uint16_t>;
  EXPECT_EQ(seen["2/0 directed"], Set{10 + 248});  // data at 2 Mbit/s
  EXPECT_EQ(seen["2/0 group"], Set{0});
  EXPECT_EQ(seen["0/8 group"], Set{0});             // beacons
  EXPECT_EQ(seen["0/11 directed"], Set{10 + 304});  // authentication at 1 Mbit/s
  EXPECT_EQ(seen["0/1 directed"], Set{10 + 304});   // association response
  EXPECT_EQ(seen["0/4 group"], Set{0});             // probe requests
  EXPECT_EQ(seen["1/13 directed"], Set{0});         // ACKs
  EXPECT_FALSE(seen["0/5 directed"].empty());       // probe responses were there
  EXPECT_EQ(seen["0/5 directed"], Set{10 + 304});
}

// Above the MIB's RTS threshold a data frame goes with RTS/CTS: the RTS at
// the ACK's rate covering CTS, frame and ACK, the CTS covering frame and ACK;
// the MIB counts RTS successes, and RTS failures when no CTS comes.
TEST_F(Exchanges, FramesAboveTheRtsThresholdGoWithRtsAndCts) {
  auto set = net.request(sta, MibSetRequest(fw::mib::kRtsThreshold, 500), evt::kMibConfirm);
  ASSERT_TRUE(set);
  size_t mark = net.air.record().size();
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, llcBody(200)));  // 24 + 208 + 4: below
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, llcBody(800)));  // 836 bytes: above
  net.run(100'000);
  std::vector<AirFrame> seen;
  for (size_t i = mark; i < net.air.record().size(); ++i) {
    const AirFrame& f = net.air.record()[i];
    if (!controlOf(f)->is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon)) seen.push_back(f);
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(controlOf(seen[0])->type, dot11::FrameType::kData);
  EXPECT_TRUE(isControl(seen[1], dot11::ctrl::kAck));
  const AirFrame& rts = seen[2];
  const AirFrame& cts = seen[3];
  const AirFrame& data = seen[4];
  const AirFrame& ack = seen[5];
  ASSERT_TRUE(isControl(rts, dot11::ctrl::kRts));
  ASSERT_TRUE(isControl(cts, dot11::ctrl::kCts));
  ASSERT_TRUE(isControl(ack, dot11::ctrl::kAck));
  EXPECT_EQ(rts.bytes.size(), 20u);
  EXPECT_EQ(rts.end - rts.start, 192u + 20 * 4);  // at 2 Mbit/s, the data's basic rate
  EXPECT_EQ(cts.start, rts.end + 10);
  EXPECT_EQ(data.start, cts.end + 10);
  EXPECT_EQ(ack.start, data.end + 10);
  EXPECT_EQ(data.bytes.size(), 24u + 808 + 4);
  EXPECT_EQ(durationOf(rts), ack.end - rts.end);
  EXPECT_EQ(durationOf(cts), ack.end - cts.end);
  EXPECT_EQ(durationOf(data), ack.end - data.end);
  EXPECT_EQ(durationOf(ack), 0);
  EXPECT_EQ(counter(net, sta, fw::mib::kRtsSuccesses), 1u);
  EXPECT_EQ(counter(net, sta, fw::mib::kRtsFailures), 0u);

  // No CTS: every attempt is an RTS failure, none an ACK failure.
  uint32_t ackFailures = counter(net, sta, fw::mib::kAckFailures);
  net.air.setLoss(kAp, kSta1, 1.0);
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, llcBody(800)));
  auto tx = net.await(sta, evt::kTxConfirm, 1'000'000);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->bytes[evt::kTxStatus], evt::kTxNoAck);
  net.air.setLoss(kAp, kSta1, 0.0);
  EXPECT_EQ(counter(net, sta, fw::mib::kRtsFailures), 7u);  // the short retry limit
  EXPECT_EQ(counter(net, sta, fw::mib::kAckFailures), ackFailures);
}

// Beacons are due at their target beacon times and contend as the access
// point's next frame, by the DCF: on an idle medium at the target time
// itself; on a full one DIFS and a back-off after the medium is idle, with at
// most the access point's frame in its exchange at the target time (and its
// retransmissions) going first. Each carries the timer as its Timestamp's
// first bit goes on the air, 384 us after its start at 1 Mbit/s.
TEST_F(Exchanges, BeaconsAreTheAccessPointsNextFrameAtTheirTargetTimes) {
  const Micros period = 102'400;
  const Micros stamped = 192 + 24 * 8;
  auto timestamp = [](const OnAir& f) {
    uint64_t t = 0;
    for (int b = 7; b >= 0; --b) t = t << 8 | f.frame.body[size_t(b)];
    return t;
  };
  std::vector<OnAir> quiet;
  size_t mark = net.air.record().size();
  net.run(1'000'000);
  for (const OnAir& f : net.frames(mark))
    if (f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon)) quiet.push_back(f);
  ASSERT_GE(quiet.size(), 9u);
  // The timer is the access point's: a target time is where it is a whole number of periods.
  for (size_t i = 1; i < quiet.size(); ++i)
    EXPECT_EQ(quiet[i].air.start - quiet[i - 1].air.start, period);
  const uint64_t offset = timestamp(quiet[0]) - quiet[0].air.start;  // timer less world time
  for (const OnAir& f : quiet) {
    EXPECT_EQ(timestamp(f) % period, stamped) << f.air.start;
    EXPECT_EQ(timestamp(f), f.air.start + offset);
  }

  // Both sides keep the air full of 1500-byte frames for a second.
  mark = net.air.record().size();
  Micros end = net.world.now() + 1'000'000;
  while (net.world.now() < end) {
    // Posting stops by itself when the host's blocks are all on their way.
    ap->host().postData(kSta1, kAp, llcBody(1492));
    sta.host().postData(kAp, kSta1, llcBody(1492));
    net.run(2000);
  }
  const std::vector<AirFrame>& record = net.air.record();
  std::vector<OnAir> busy = net.frames(mark);
  size_t beacons = 0;
  size_t data = 0;
  size_t late = 0;
  for (const OnAir& f : busy) {
    if (f.frame.fc.type == dot11::FrameType::kData) ++data;
    if (!f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon)) continue;
    ++beacons;
    EXPECT_EQ(timestamp(f), f.air.start + offset) << f.air.start;
    Micros target = f.air.start - (f.air.start - quiet[0].air.start) % period;
    late += f.air.start > target;
    std::set<uint16_t> before;  // the access point's frames between the target time and it
    for (const OnAir& g : busy)
      if (g.air.sender == kAp && g.air.start >= target && g.air.start < f.air.start)
        before.insert(g.frame.sequenceNumber);
    EXPECT_LE(before.size(), 1u) << f.air.start;
    // DIFS at least after the frame before it, whatever it was.
    auto it = std::find_if(record.begin() + long(mark), record.end(),
                           [&](const AirFrame& a) { return a.start == f.air.start; });
    ASSERT_NE(it, record.end());
    if (it != record.begin() && !it->corrupted) {
      EXPECT_GE(f.air.start, (it - 1)->end + 50);
    }
  }
  EXPECT_GE(beacons, 9u);
  EXPECT_GT(late, 0u);    // the air was busy at some of the target times
  EXPECT_GT(data, 120u);  // about 140 fit in a second
}

// Two members of an independent network that start it at the same world
// time form two networks only until one hears the other's beacon: the one
// with the later timer adopts the other's BSSID and timer.
TEST(IndependentMerge, MembersStartedTogetherFormOneNetworkWithinTwoBeaconPeriods) {
  Net net;
  AirNode& a = net.station(kSta1);
  AirNode& b = net.station(kSta2);
  net.run(5000);
  Bytes start = fw::block::start(fw::block::startRequest("adhoc", 9, 100, true));
  ASSERT_TRUE(a.host().post(start));
  ASSERT_TRUE(b.host().post(start));
  ASSERT_TRUE(net.await(a, evt::kStartConfirm, 100'000));
  Micros started = net.world.now();
  ASSERT_NE(a.mac().bssid(), b.mac().bssid());  // two networks at first
  net.run(2 * 102'400);
  EXPECT_EQ(a.mac().bssid(), b.mac().bssid()) << "not merged by " << net.world.now() - started;
  EXPECT_EQ(a.mac().merges() + b.mac().merges(), 1u);
  size_t mark = net.air.record().size();
  net.run(1'024'000);
  std::set<MacAddress> bssids;
  for (const OnAir& f : net.frames(mark))
    if (f.frame.fc.is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon))
      bssids.insert(f.frame.addr3);
  EXPECT_EQ(bssids, std::set<MacAddress>{a.mac().bssid()});

  // One network: data goes between the members.
  ASSERT_TRUE(b.host().postData(kSta1, kSta2, llcBody(50)));
  EXPECT_TRUE(net.await(a, evt::kRxIndication, 100'000));
}

// A member that adopts another's timer counts the time since the first bit
// of that beacon's Timestamp was on the air: a station that joined its access
// point, and the members of two independent networks that merged while the
// older one kept the air busy with data, have the same timer to a microsecond.
TEST(IndependentMerge, TimersAgreeAfterAJoinAndAfterAMerge) {
  Net net;
  AirNode* ap = &net.standaloneAp(kAp, "lab", 4);
  AirNode& sta = net.station(kSta1);
  ASSERT_TRUE(net.connect(sta, kAp));
  auto apart = [](uint64_t x, uint64_t y) { return x > y ? x - y : y - x; };
  EXPECT_LE(apart(sta.mac().timer(), ap->mac().timer()), 1u);

  Net adhoc;
  AirNode& a = adhoc.station(kSta1);
  AirNode& c = adhoc.station(kAp2);
  AirNode& b = adhoc.station(kSta2);
  adhoc.run(5000);
  ASSERT_TRUE(adhoc.request(a, fw::block::start(fw::block::startRequest("adhoc", 9, 100, true)),
                            evt::kStartConfirm));
  fw::BssDescription d;
  d.bssid = kSta1;
  d.channel = 9;
  d.beaconPeriod = 100;
  d.capability = dot11::capability::kIbss;
  ASSERT_TRUE(adhoc.request(c, fw::block::join({10, d}), evt::kJoinConfirm));
  adhoc.run(200'000);
  ASSERT_TRUE(adhoc.request(b, fw::block::start(fw::block::startRequest("adhoc", 9, 100, true)),
                            evt::kStartConfirm));
  ASSERT_NE(b.mac().bssid(), a.mac().bssid());
  // c keeps a's network busy: its frames to a, one after another.
  Micros end = adhoc.world.now() + 1'000'000;
  while (adhoc.world.now() < end) {
    c.host().postData(kSta1, kAp2, llcBody(1000));
    adhoc.run(2000);
  }
  EXPECT_EQ(b.mac().bssid(), a.mac().bssid());
  EXPECT_EQ(b.mac().merges(), 1u);
  EXPECT_LE(apart(b.mac().timer(), a.mac().timer()), 1u);
  EXPECT_LE(apart(c.mac().timer(), a.mac().timer()), 1u);
}

}  // namespace
}  // namespace orvanwl::test
