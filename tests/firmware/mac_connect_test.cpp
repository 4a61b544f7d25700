/*
 * Takes simulated stations through join, authentication and association with an access point, and
 * checks the frames on the air, the confirms to the host and the state kept on both sides. Each
 * test builds its own Net, adds nodes and lets simulated time run; net.request() sends one request
 * block and returns the confirm of the type asked for, while net.connect() performs the whole
 * sequence. Failing steps must give the right result code, and the site report must match the
 * signal, noise and beacons the test arranged.
 */
#include <gtest/gtest.h>

#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/bss_description.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mac_request_blocks.h"
#include "tests/firmware/mac_net.h"

namespace orvanwl::test {
namespace {

namespace evt = fw::evt;
namespace mgmt = dot11::mgmt;
namespace site = fw::airmac::site;

bool isManagement(const OnAir& f, uint8_t subtype) {
  return f.frame.fc.is(dot11::FrameType::kManagement, subtype);
}

// Stands in for a scan result, so a join can be asked for without scanning, even for a BSS that
// does not exist. Fields not set here keep their defaults.
fw::BssDescription described(const MacAddress& bssid, uint8_t channel) {
  fw::BssDescription d;
  d.bssid = bssid;
  d.channel = channel;
  d.ssid = fw::SsidElement::of("lab");
  return d;
}

TEST(MacConnect, JoinAuthenticationAndAssociationAreExchangesWithTheAccessPoint) {
  Net net;
  AirNode& ap = net.standaloneAp(kAp, "lab", 6);
  AirNode& sta = net.station(kSta1);
  net.run(5000);
  // Frames recorded before this point, such as early beacons, stay out of the exchange.
  size_t mark = net.air.record().size();
  ASSERT_TRUE(net.connect(sta, kAp));

  // Open system authentication (sequence 1 and 2), then association, each answered by the AP.
  std::vector<OnAir> exchange;
  for (const OnAir& f : net.frames(mark))
    if (isManagement(f, mgmt::kAuthentication) || isManagement(f, mgmt::kAssociationRequest) ||
        isManagement(f, mgmt::kAssociationResponse))
      exchange.push_back(f);
  ASSERT_EQ(exchange.size(), 4u);
  EXPECT_EQ(exchange[0].frame.addr2, kSta1);
  EXPECT_EQ(exchange[0].frame.addr1, kAp);
  // Three 16-bit fields, low byte first: algorithm 0 (open system), sequence 1, status 0. The
  // answer differs in its sequence number, 2.
  EXPECT_EQ(exchange[0].frame.body, (Bytes{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(exchange[1].frame.addr2, kAp);
  EXPECT_EQ(exchange[1].frame.body, (Bytes{0, 0, 2, 0, 0, 0}));
  EXPECT_TRUE(isManagement(exchange[2], mgmt::kAssociationRequest));
  EXPECT_TRUE(isManagement(exchange[3], mgmt::kAssociationResponse));
  // The status follows the two capability bytes in an association response.
  EXPECT_EQ(exchange[3].frame.body[2], 0);  // status: success
  for (const OnAir& f : exchange) EXPECT_EQ(f.air.channel, 6);
  EXPECT_EQ(sta.mac().role(), fw::AirMac::Role::Station);
  EXPECT_TRUE(sta.mac().associated());

  EXPECT_EQ(ap.firmware().startModeByte(), 0x42);  // a network of its own, start mode B

  // The access point keeps the station in its BSS index, last heard in card-clock time.
  std::vector<fw::BssNode> nodes = ap.firmware().bssIndex().nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].station, kSta1);
  EXPECT_EQ(nodes[0].associationId, 1);
  EXPECT_EQ(nodes[0].nodeWord, dot11::capability::kEss);  // the capability asked for
  uint64_t heard = nodes[0].lastHeard;
  // Together the two checks place the last frame from the station within 20 ms before the access
  // point's present clock.
  EXPECT_LE(heard, ap.firmware().cardClock());
  EXPECT_GT(heard + 20'000, ap.firmware().cardClock());

  // Every frame heard from the station refreshes it.
  net.run(1'000'000);
  // A quiet second leaves the time alone: neither the passing of time nor the access point's own
  // beacons count as hearing the station.
  EXPECT_EQ(ap.firmware().bssIndex().nodes()[0].lastHeard, heard);
  ASSERT_TRUE(sta.host().postData(kAp, kSta1, Bytes(40, 0x33)));
  net.run(20'000);
  // The data frame went out after the idle second, so the new time must be more than 1,000,000
  // microseconds past the old one.
  EXPECT_GT(ap.firmware().bssIndex().nodes()[0].lastHeard, heard + 1'000'000);
}

TEST(MacConnect, RefusalsAndSilenceGiveNonZeroResults) {
  struct Case {
    const char* name;
    fw::AirMacConfig apMac;
    std::function<Bytes()> request;
    uint8_t confirm;
    // Where the result stands in the confirm; the authenticate confirm keeps it at another offset
    // than the others.
    size_t resultAt;
    uint16_t result;
  };
  const MacAddress nobody{0x02, 0, 0, 0, 0xEE, 0xEE};
  fw::AirMacConfig full;
  // Room for no stations makes the access point full from the start, without filling it first.
  full.maxStations = 0;
  const std::vector<Case> cases = {
      {.name = "shared key is refused",
       .apMac = {},
       .request =
           [] {
             // The first field is the algorithm: 1 is shared key, where the open exchanges use 0.
             return fw::block::authenticate({1, 1000, kAp});
           },
       .confirm = evt::kAuthenticateConfirm,
       .resultAt = evt::kAuthResult,
       .result = evt::kResultRefused},
      {.name = "a full access point refuses",
       .apMac = full,
       .request =
           [] {
             return fw::block::associate({1000, 1, 5, kAp});
           },
       .confirm = evt::kAssociateConfirm,
       .resultAt = evt::kResult,
       .result = evt::kResultRefused},
      {.name = "nobody acknowledges",
       .apMac = {},
       .request =
           [nobody] {
             // Without an acknowledgement the result is a failure, not the refusal an access point
             // would send.
             return fw::block::authenticate({0, 1000, nobody});
           },
       .confirm = evt::kAuthenticateConfirm,
       .resultAt = evt::kAuthResult,
       .result = evt::kResultFailure},
      {.name = "no beacon of the BSS",
       .apMac = {},
       .request =
           [nobody] {
             // The BSSID matches no node, so three beacon periods pass unanswered and the join
             // ends in a timeout.
             return fw::block::join({3, described(nobody, 6)});
           },
       .confirm = evt::kJoinConfirm,
       .resultAt = evt::kResult,
       .result = evt::kResultTimeout},
      {.name = "a channel out of range",
       .apMac = {},
       .request =
           [] {
             // Channels end at 14, so 15 is a failure and not a timeout.
             return fw::block::join({3, described(kAp, 15)});
           },
       .confirm = evt::kJoinConfirm,
       .resultAt = evt::kResult,
       .result = evt::kResultFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Net net;
    net.standaloneAp(kAp, "lab", 6, c.apMac);
    AirNode& sta = net.station(kSta1);
    net.run(5000);
    // A good join comes first, so that the step under test is the one that fails. Association also
    // needs a successful authentication, or the refusal could come from that lack instead of the
    // full access point.
    ASSERT_TRUE(net.request(sta, fw::block::join({10, described(kAp, 6)}), evt::kJoinConfirm));
    if (c.confirm == evt::kAssociateConfirm) {
      ASSERT_TRUE(
          net.request(sta, fw::block::authenticate({0, 1000, kAp}), evt::kAuthenticateConfirm));
    }
    auto e = net.request(sta, c.request(), c.confirm);
    ASSERT_TRUE(e);
    EXPECT_EQ(resultOf(*e, c.resultAt), c.result);
    EXPECT_FALSE(sta.mac().associated());
  }
}

TEST(MacConnect, JoinTimesOutAfterItsBeaconPeriods) {
  Net net;
  AirNode& sta = net.station(kSta1);
  net.run(5000);
  Micros begin = net.world.now();
  auto e = net.request(sta, fw::block::join({4, described(kAp, 3)}), evt::kJoinConfirm);
  ASSERT_TRUE(e);
  EXPECT_EQ(resultOf(*e), evt::kResultTimeout);
  // A beacon period is 100 units of 1024 microseconds, or 102,400; four make 409,600, with 2 ms
  // allowed either way.
  EXPECT_NEAR(double(e->time - begin), 4 * 102'400.0, 2000.0);
  // The radio stays on the channel of the failed join.
  EXPECT_EQ(sta.mac().radio().channel(), 3);
}

TEST(MacConnect, ResyncAndSiteReportDescribeTheCurrentBss) {
  Net net;
  net.standaloneAp(kAp, "lab", 4);
  AirNode& sta = net.station(kSta1);
  // Set before connecting, so the beacons the report is drawn from carry these levels.
  net.air.setSignal(kAp, kSta1, -57);
  net.air.setNoise(kSta1, -92);
  ASSERT_TRUE(net.connect(sta, kAp));
  net.run(1'000'000);

  auto resync = net.request(sta, fw::block::resync(), evt::kResyncConfirm);
  ASSERT_TRUE(resync);
  auto e = net.request(sta, fw::block::site(), evt::kSiteConfirm);
  ASSERT_TRUE(e);
  EXPECT_EQ(resultOf(*e), 0);
  Bytes report = bytesOf(*e, evt::kSiteReport, site::kLength);
  auto at = [&report](size_t i) { return report[i]; };
  auto word = [&report](size_t i) { return uint32_t(Le16(report, i)); };
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), bytesOf(kAp));
  EXPECT_EQ(at(site::kChannel), 4);
  EXPECT_EQ(at(site::kRole), site::kRoleStation);
  EXPECT_EQ(at(site::kState),
            site::kStateSynchronised | site::kStateAuthenticated | site::kStateAssociated);
  // Levels are signed bytes: -57 is stored as 199 and must be cast back before comparing.
  EXPECT_EQ(int8_t(at(site::kSignal)), -57);
  EXPECT_EQ(int8_t(at(site::kNoise)), -92);
  // Rates count in steps of 500 kbit/s.
  EXPECT_EQ(at(site::kRate), 2);  // beacons at 1 Mbit/s
  EXPECT_EQ(word(site::kBeaconPeriod), 100);
  EXPECT_EQ(word(site::kAssociationId), 1);
  // About ten beacons a second since the join, none missed.
  EXPECT_GE(word(site::kBeaconsHeard), 9u);
  EXPECT_EQ(word(site::kBeaconsMissed), 0u);
  // An SSID element is its id 0, the length 3 and then the text.
  EXPECT_EQ(Bytes(report.begin() + site::kSsidElement, report.begin() + site::kSsidElement + 5),
            (Bytes{0, 3, 'l', 'a', 'b'}));
}

}  // namespace
}  // namespace orvanwl::test
