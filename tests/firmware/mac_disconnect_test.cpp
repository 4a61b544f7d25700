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

// The station's probe requests to its access point since `from`.
std::vector<OnAir> probesOfTheAccessPoint(const Net& net, size_t from = 0) {
  std::vector<OnAir> out;
  for (const OnAir& f : net.frames(from))
    if (f.frame.fc.is(dot11::FrameType::kManagement, mgmt::kProbeRequest) &&
        f.frame.addr2 == kSta1 && f.frame.addr1 == kAp)
      out.push_back(f);
  return out;
}

// The access point is heard by the station only in answer to the station's frames that `opens`
// picks: the link from it is lost but for the frames that end between such a frame of the
// station's and the next frame of the access point's (its ACK).
class OnlyAnswersHeard : public AirObserver {
 public:
  OnlyAnswersHeard(Net& net, std::function<bool(const dot11::Frame&)> opens)
      : net_(net), opens_(std::move(opens)) {
    net_.air.setLoss(kAp, kSta1, 1.0);
    net_.air.addObserver(this);
  }
  ~OnlyAnswersHeard() { net_.air.removeObserver(this); }
  void frameOnAir(const AirFrame& f) override {
    dot11::Frame frame;
    if (f.sender == kSta1 && dot11::parseInto(f.bytes, frame) && opens_(frame))
      net_.air.setLoss(kAp, kSta1, 0.0);
    else if (f.sender == kAp)
      net_.air.setLoss(kAp, kSta1, 1.0);
  }

 private:
  Net& net_;
  std::function<bool(const dot11::Frame&)> opens_;
};

TEST_F(Associated, EightSilentBeaconPeriodsAndAnUnansweredProbeDisconnect) {
  net.air.setLoss(kAp, kSta1, 1.0);
  size_t mark = net.air.record().size();
  auto e = net.await(sta, evt::kDisconnect, 2'000'000);
  ASSERT_TRUE(e);
  Micros silence = e->time - lastBeaconHeard();
  EXPECT_GT(silence, 8 * 102'400u);
  EXPECT_LT(silence, 9 * 102'400u);
  EXPECT_FALSE(sta.mac().associated());
  EXPECT_EQ(sta.mac().siteStatistics().beaconsMissed, 8u);
  // Before giving the access point up the station asked it: a probe request to it, after the
  // eighth silent period, tried as often as the retry limit lets.
  std::vector<OnAir> probes = probesOfTheAccessPoint(net, mark);
  ASSERT_EQ(probes.size(), 7u);
  EXPECT_GT(probes.front().air.start, lastBeaconHeard() + 8 * 102'400u);
  EXPECT_EQ(probes.front().frame.addr3, kAp);
  EXPECT_LT(probes.back().air.end, e->time);
  // Nothing more comes while the beacons stay away.
  net.run(2'000'000);
  EXPECT_EQ(sta.host().events(evt::kDisconnect).size(), 1u);
}

TEST_F(Associated, AnAccessPointThatAcknowledgesTheProbeKeepsTheStation) {
  OnlyAnswersHeard answers(net, [](const dot11::Frame& f) {
    return f.fc.is(dot11::FrameType::kManagement, mgmt::kProbeRequest);
  });
  size_t mark = net.air.record().size();
  net.run(3'000'000);
  EXPECT_TRUE(sta.host().events(evt::kDisconnect).empty());
  EXPECT_TRUE(sta.mac().associated());
  // A probe after every eight silent periods (the period of an acknowledged probe was not
  // silent), each acknowledged at its first try.
  std::vector<OnAir> probes = probesOfTheAccessPoint(net, mark);
  ASSERT_EQ(probes.size(), 3u);
  for (size_t i = 1; i < probes.size(); ++i)
    EXPECT_NEAR(double(probes[i].air.start - probes[i - 1].air.start), 9 * 102'400.0, 20'000.0);
  for (const OnAir& p : probes) EXPECT_FALSE(p.frame.fc.flags & dot11::fc_flag::kRetry);
}

TEST_F(Associated, AcknowledgedDataKeepsTheStationWithoutAProbe) {
  OnlyAnswersHeard answers(net, [](const dot11::Frame& f) {
    return f.fc.is(dot11::FrameType::kData, dot11::data::kData);
  });
  size_t mark = net.air.record().size();
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(sta.host().postData(kAp, kSta1, Bytes(30, uint8_t(i))));
    net.run(200'000);
  }
  EXPECT_TRUE(sta.host().events(evt::kDisconnect).empty());
  EXPECT_TRUE(sta.mac().associated());
  EXPECT_TRUE(probesOfTheAccessPoint(net, mark).empty());
  EXPECT_GE(sta.mac().siteStatistics().beaconsMissed, 25u);  // no beacon came through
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
