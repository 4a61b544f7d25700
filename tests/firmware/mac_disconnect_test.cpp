#include <gtest/gtest.h>

#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mac_request_blocks.h"
#include "tests/firmware/mac_net.h"

namespace orvanwl::test {
namespace {

namespace evt = fw::evt;
namespace mgmt = dot11::mgmt;

class Associated : public ::testing::Test {
 protected:
  void SetUp() override {
    ap = &net.standaloneAp(kAp, "lab", 2);
    ASSERT_TRUE(net.connect(sta, kAp));
    net.run(50'000);
  }
  // The last beacon of the access point that the station heard.
  Micros lastBeaconHeard() const {
    Micros last = 0;
    for (const OnAir& f : net.frames())
      if (f.frame.fc.is(dot11::FrameType::kManagement, mgmt::kBeacon) &&
          std::find(f.air.heardBy.begin(), f.air.heardBy.end(), kSta1) != f.air.heardBy.end())
        last = f.air.end;
    return last;
  }
  Net net;
  AirNode& sta = net.station(kSta1);
  AirNode* ap = nullptr;
};

TEST_F(Associated, EightMissedBeaconPeriodsDisconnect) {
  net.air.setLoss(kAp, kSta1, 1.0);
  auto e = net.await(sta, evt::kDisconnect, 2'000'000);
  ASSERT_TRUE(e);
  Micros silence = e->time - lastBeaconHeard();
  EXPECT_GT(silence, 8 * 102'400u);
  EXPECT_LT(silence, 9 * 102'400u);
  EXPECT_FALSE(sta.mac().associated());
  EXPECT_EQ(sta.mac().siteStatistics().beaconsMissed, 8u);
  // Nothing more comes while the beacons stay away.
  net.run(2'000'000);
  EXPECT_EQ(sta.host().events(evt::kDisconnect).size(), 1u);
}

TEST_F(Associated, BeaconsHeardKeepTheStationAssociated) {
  net.air.setLoss(kAp, kSta1, 0.3);  // some are lost, never eight in a row here
  net.run(5'000'000);
  EXPECT_TRUE(sta.host().events(evt::kDisconnect).empty());
  EXPECT_GT(sta.mac().siteStatistics().beaconsMissed, 0u);
}

TEST_F(Associated, TheAccessPointsDeauthenticationOrDisassociationDisconnects) {
  // The access point leaves the station; then the station is refused data until it associates
  // again.
  ap->host().post(fw::block::deauthenticate({1, kSta1}));
  auto e = net.await(sta, evt::kDeauthenticated, 100'000);
  ASSERT_TRUE(e);
  EXPECT_TRUE(ap->firmware().bssIndex().nodes().empty());
  EXPECT_FALSE(sta.mac().associated());

  // Associate again, and this time the station disassociates: the access point forgets it.
  // (Once the station's ACK of the deauthentication is out: a scan begun at once would cut
  // it off, and the access point would go on retrying the deauthentication while the
  // station scans.)
  net.run(10'000);
  ASSERT_TRUE(net.connect(sta, kAp));
  ASSERT_EQ(ap->firmware().bssIndex().nodes().size(), 1u);
  size_t mark = net.air.record().size();
  size_t events = sta.host().log().size();
  ASSERT_TRUE(sta.host().post(fw::block::deauthenticate({8, kAp})));
  net.run(50'000);
  EXPECT_EQ(sta.host().log().size(), events);  // no confirm
  bool sent = false;
  for (const OnAir& f : net.frames(mark))
    if (f.frame.fc.is(dot11::FrameType::kManagement, mgmt::kDeauthentication) &&
        f.frame.addr2 == kSta1 && f.frame.addr1 == kAp)
      sent = f.frame.body == Bytes{8, 0};
  EXPECT_TRUE(sent);
  EXPECT_TRUE(ap->firmware().bssIndex().nodes().empty());
  EXPECT_TRUE(sta.host().events(evt::kDisconnect).empty());
}

TEST_F(Associated, DataFromAStationTheAccessPointDoesNotKnowIsAnsweredWithADeauthentication) {
  // The access point restarts and forgets its stations; the station does not know yet.
  net.request(*ap, fw::block::start(fw::block::startRequest("lab", 2)), evt::kStartConfirm);
  size_t before = ap->host().events(evt::kRxIndication).size();
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, Bytes(30, 1)));
  auto e = net.await(sta, evt::kDeauthenticated, 100'000);
  ASSERT_TRUE(e);
  EXPECT_EQ(ap->host().events(evt::kRxIndication).size(), before);
}

}  // namespace
}  // namespace orvanwl::test
