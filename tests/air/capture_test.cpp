/*
 * Checks channel frequencies, the radiotap header byte by byte and, when libpcap is available, the
 * capture file written from simulated traffic. The file tests share one scripted exchange,
 * busyAir, on a fixture that owns the world, the air and a temporary path. One reads the file back
 * with libpcap and compares each packet with the air's own record; the other compares the fields
 * tshark prints, and so depends on the script giving the same eight frames in the same order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/air/radiotap.h"
#include "tests/air/stations.h"
#include "tests/support/case_print.h"

#ifdef ORVANWL_HAVE_PCAP
#include <pcap/pcap.h>

#include "sim/air/pcap_capture.h"
#endif

namespace orvanwl::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct FrequencyCase {
  int channel;
  uint16_t megahertz;
};

void PrintTo(const FrequencyCase& c, std::ostream* os) {
  CaseText(os).field("channel", c.channel).field("megahertz", c.megahertz);
}

class ChannelFrequency : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(ChannelFrequency, FollowsTheTwoPointFourGigahertzPlan) {
  EXPECT_EQ(radiotap::channelFrequency(GetParam().channel), GetParam().megahertz);
}

// Channels 1 to 13 are 5 MHz apart, so channel 6 is 2407 + 5 * 6 = 2437. Channel 14 breaks the
// pattern: the formula would give 2477, not 2484.
INSTANTIATE_TEST_SUITE_P(Channels, ChannelFrequency,
                         ::testing::Values(FrequencyCase{.channel = 1, .megahertz = 2412},
                                           FrequencyCase{.channel = 6, .megahertz = 2437},
                                           FrequencyCase{.channel = 13, .megahertz = 2472},
                                           FrequencyCase{.channel = 14, .megahertz = 2484}),
                         [](const auto& info) {
                           return "Channel" + std::to_string(info.param.channel);
                         });

TEST(Radiotap, HeaderCarriesTimeFlagsRateChannelSignalAndNoise) {
  AirFrame frame;
  frame.start = 0x0102030405;
  frame.channel = 6;
  frame.rate = Rate::k2Mbps;
  frame.corrupted = true;
  // Signal and noise are single signed bytes in the header: -40 becomes 256 - 40 = 0xD8 and -95
  // becomes 0xA1.
  frame.signalDbm = -40;
  frame.noiseDbm = -95;
  frame.bytes = {0xD4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0};
  std::vector<uint8_t> h = radiotap::header(frame);
  // TSFT is the time the MPDU's first bit arrived: start + 192 = 0x01020304C5.
  std::vector<uint8_t> expected = {
      0x00, 0x00, 0x18, 0x00,                          // version, pad, length 24
      0x6F, 0x00, 0x00, 0x00,                          // TSFT flags rate channel signal noise
      0xC5, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00,  // TSFT
      0x50,                                            // FCS at end, bad FCS
      0x04,                                            // 2 Mbit/s
      0x85, 0x09, 0xA0, 0x00,                          // 2437 MHz, CCK | 2 GHz
      0xD8, 0xA1,                                      // -40 dBm, -95 dBm
  };
  EXPECT_EQ(h, expected);
  EXPECT_EQ(radiotap::packet(frame).size(), h.size() + frame.bytes.size());
}

#ifdef ORVANWL_HAVE_PCAP

// A little of everything: a beacon with elements, a probe request, an
// authentication and a data frame that are acknowledged, and a collision.
void busyAir(Air& air) {
  World& world = air.world();
  // Fixed back-offs replace chance: an attempt at contention window 31 waits 2 slots, and one at
  // any other window waits 5. Equal first draws are what make the collision below happen on every
  // run.
  air.setBackoffSource([](const dot11::MacAddress&, unsigned cw) { return cw == 31 ? 2u : 5u; });
  Station a(air, kA, 3), b(air, kB, 3), c(air, kC, 3);
  const uint8_t rates[] = {0x82, 0x84};
  auto beaconBody = dot11::BodyWriter()
                        .le64(0)
                        .le16(100)
                        .le16(dot11::capability::kEss)
                        .ssid("orvan")
                        .rates(rates)
                        .dsChannel(3)
                        .take();
  a.send(dot11::serialize(
             dot11::makeManagement(dot11::mgmt::kBeacon, dot11::kBroadcast, kA, kA, beaconBody)),
         Rate::k1Mbps);
  // Drains the event queue so this frame is over before the next one is queued.
  while (world.runNext()) {
  }
  auto probe = dot11::BodyWriter().ssid("orvan").rates(rates).take();
  b.send(dot11::serialize(dot11::makeManagement(dot11::mgmt::kProbeRequest, dot11::kBroadcast, kB,
                                                dot11::kBroadcast, probe)),
         Rate::k1Mbps);
  while (world.runNext()) {
  }
  auto auth = dot11::BodyWriter().le16(dot11::kAuthOpenSystem).le16(1).le16(0).take();
  b.send(dot11::serialize(dot11::makeManagement(dot11::mgmt::kAuthentication, kA, kB, kA, auth)),
         Rate::k2Mbps);
  while (world.runNext()) {
  }
  // With To DS set the receiver is the BSSID, kA, so that station acknowledges; kC is only the
  // final destination. The body starts with an LLC/SNAP header carrying EtherType 0x88B5.
  b.send(dot11::serialize(dot11::makeData(dot11::fc_flag::kToDs, kC, kB, kA,
                                          {0xAA, 0xAA, 3, 0, 0, 0, 0x88, 0xB5, 1})),
         Rate::k2Mbps);
  // Queued before the world runs again, so both stations draw 2 slots and transmit together. The
  // broadcast gets no ACK and is not retried, while the data frame goes out again.
  c.send(dataFrame(dot11::kBroadcast, kC, 40), Rate::k2Mbps);  // same back-off: collides
  while (world.runNext()) {
  }
}

class CaptureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel from sharing a file.
    path = std::filesystem::temp_directory_path() /
           ("orvanwl_air_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap");
  }
  void TearDown() override { std::filesystem::remove(path); }

  std::filesystem::path path;
  // Declared before air, which is built on it and so must be destroyed first.
  World world{3};
  Air air{world};
};

TEST_F(CaptureFile, HoldsEveryFrameOnTheAirWithRadiotapAndWorldTime) {
  {
    // The inner scope destroys the capture before the file is read back, so the checks see the
    // finished file.
    PcapCapture capture(air, path);
    busyAir(air);
    EXPECT_EQ(capture.frames(), air.record().size());
  }
  // Classic pcap, microsecond timestamps, link type 127.
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> global(24);
  file.read(reinterpret_cast<char*>(global.data()), 24);
  EXPECT_THAT(std::vector(global.begin(), global.begin() + 8),
              ElementsAre(0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0));
  EXPECT_THAT(std::vector(global.begin() + 20, global.end()), ElementsAre(127, 0, 0, 0));

  char error[PCAP_ERRBUF_SIZE];
  pcap_t* in = pcap_open_offline(path.c_str(), error);
  ASSERT_NE(in, nullptr) << error;
  EXPECT_EQ(pcap_datalink(in), radiotap::kLinkType);
  size_t n = 0;
  pcap_pkthdr* h;
  const u_char* data;
  while (pcap_next_ex(in, &h, &data) == 1) {
    // Stops before the index below can run past the record if the file holds extra packets.
    ASSERT_LT(n, air.record().size());
    const AirFrame& f = air.record()[n++];
    // Packets are stamped with the frame's end, unlike TSFT, which marks the MPDU's first bit. A
    // stamp of 1 s and 500 us means world time 1000500.
    EXPECT_EQ(static_cast<Micros>(h->ts.tv_sec) * 1'000'000 + static_cast<Micros>(h->ts.tv_usec),
              f.end);
    std::vector<uint8_t> bytes(data, data + h->caplen);
    EXPECT_EQ(bytes, radiotap::packet(f));
  }
  pcap_close(in);
  // The loop alone would pass on a file that ends early.
  EXPECT_EQ(n, air.record().size());
  EXPECT_GE(n, 8u);
}

// Runs tshark over `path` and returns one line of comma-separated fields per packet.
std::vector<std::string> tshark(const std::filesystem::path& path, const std::string& options) {
  std::string command =
      "tshark -n " + options + " -r '" + path.string() + "' -T fields -E separator=, 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return lines;
}

// The second tshark run prints the FCS status, 1 for good and 0 for bad, then the retry bit: "1,1"
// is the data frame sent again after its collision.
TEST_F(CaptureFile, OpensInTheStandardAnalyserWithoutMalformedPackets) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  {
    // The stations sit on channel 3, so each row expects 2407 + 15 = 2422 MHz.
    PcapCapture capture(air, path);
    busyAir(air);
  }
  // type/subtype, malformed (empty), radiotap bad-FCS flag, frequency.
  EXPECT_THAT(tshark(path,
                     "-e wlan.fc.type_subtype -e _ws.malformed -e radiotap.flags.badfcs "
                     "-e radiotap.channel.freq"),
              ElementsAreArray({
                  "0x0008,,0,2422",  // beacon
                  "0x0004,,0,2422",  // probe request
                  "0x000b,,0,2422",  // authentication
                  "0x001d,,0,2422",  // its ACK
                  "0x0020,,1,2422",  // collided data
                  "0x0020,,1,2422",  // collided broadcast
                  "0x0020,,0,2422",  // the data frame retried
                  "0x001d,,0,2422",  // its ACK
              }));
  // With checksum validation every intact frame's FCS checks and only the collided ones fail.
  EXPECT_THAT(tshark(path, "-o wlan.check_checksum:TRUE -e wlan.fcs.status -e wlan.fc.retry"),
              ElementsAreArray({"1,0", "1,0", "1,0", "1,0", "0,0", "0,0", "1,1", "1,0"}));
}

#endif  // ORVANWL_HAVE_PCAP

}  // namespace
}  // namespace orvanwl::test
