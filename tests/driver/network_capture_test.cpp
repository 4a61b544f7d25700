// The air of a whole exchange between an adapter running its own network and
// a station: the same seed gives the same frames byte for byte, and a capture
// of it decodes in the standard packet analyser as the exchange it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/driver/network_fixture.h"
#if ORVANWL_HAVE_PCAP
#include "sim/air/pcap_capture.h"
#endif

namespace orvanwl::test::net {
namespace {

using ::testing::ElementsAre;

const MacAddress kAccessPoint{0x00, 0x60, 0x1D, 0x0A, 0x00, 0x01};

constexpr uint16_t kExperimental = 0x88B5;  // local experimental Ethertype: plain data

// An ARP request for 10.0.0.1 from 10.0.0.2, padded to the Ethernet minimum.
Bytes ArpRequest(const MacAddress& from) {
  Bytes arp{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
  arp.insert(arp.end(), from.begin(), from.end());
  arp.insert(arp.end(), {10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1});
  arp.resize(46, 0);
  return EthernetFrame(kBroadcast, from, 0x0806, arp);
}

// Member 0 runs the network "lab" on channel 6, member 1 joins it, sends two
// frames to the access point's own address and an ARP broadcast (which the
// access point relays), then both halt.
void Exchange(Network& n) {
  ASSERT_TRUE(n.startMember(0, Settings(10, "lab", 1, 6)));
  ASSERT_TRUE(n.startMember(1, Settings(0, "lab", 1)));
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(1); }, 3'000'000)) << n.describe();
  MacAddress ap = n.address(0), station = n.address(1);
  n.send(1, EthernetFrame(ap, station, kExperimental, Pattern(300, 1)));
  n.send(1, EthernetFrame(ap, station, kExperimental, Pattern(90, 2)));
  n.send(1, ArpRequest(station));
  n.tb.run(200'000);
  EXPECT_EQ(n.counter(1, oid::kXmitOk), 3u);
  n.haltAll();
  n.tb.world.runUntil(n.tb.world.now() + 100'000);
}

TEST(NetworkCapture, SameSeedGivesTheSameAirByteForByte) {
  auto record = [](uint64_t seed) {
    Network n(2, kAccessPoint, seed);
    Exchange(n);
    return n.tb.air.record();
  };
  std::vector<AirFrame> first = record(7);
  EXPECT_GT(first.size(), 30u);
  EXPECT_EQ(record(7), first);
  EXPECT_NE(record(8), first);  // the back-offs differ
}

#if ORVANWL_HAVE_PCAP
// Runs tshark over `path`; one line per packet, the fields separated by '|'.
std::vector<std::string> Tshark(const std::filesystem::path& path, const std::string& fields) {
  std::string command =
      "tshark -n -r '" + path.string() + "' -T fields -E separator='|' " + fields + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return lines;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
    parts.push_back(line.substr(from, bar - from));
  parts.push_back(line.substr(from));
  return parts;
}

std::string Text(const MacAddress& a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

TEST(NetworkCapture, DecodesInTheStandardAnalyserAsTheExchangeItWas) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("orvanwl-network-" + std::to_string(::getpid()) + "-" +
                                std::to_string(int(kResourceListConfiguration)) + ".pcap");
  MacAddress station{};
  size_t framesOnAir = 0;
  {
    Network n(2, kAccessPoint);
    station = n.address(1);
    PcapCapture capture(n.tb.air, path);
    Exchange(n);
    capture.flush();
    framesOnAir = n.tb.air.record().size();
  }
  const std::string ap = Text(kAccessPoint), sta = Text(station), all = "ff:ff:ff:ff:ff:ff";
  const std::string lab = "6c6162";  // the SSID "lab", as tshark prints its bytes

  std::vector<std::string> lines =
      Tshark(path,
             "-e wlan.fc.type_subtype -e _ws.malformed -e wlan.fc.ds -e wlan.sa -e wlan.da "
             "-e wlan.bssid -e wlan.ssid -e llc.dsap -e llc.type -e wlan.ra");
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), framesOnAir);
  std::map<std::string, size_t> subtypes;
  std::vector<std::string> data;
  for (const std::string& line : lines) {
    std::vector<std::string> f = Split(line);
    ASSERT_EQ(f.size(), 10u) << line;
    const std::string &subtype = f[0], &malformed = f[1], &ds = f[2], &sa = f[3], &da = f[4],
                      &bssid = f[5], &ssid = f[6], &dsap = f[7], &type = f[8], &ra = f[9];
    EXPECT_EQ(malformed, "") << line;
    ++subtypes[subtype];
    if (subtype == "0x0008") {  // beacon
      EXPECT_EQ(sa + bssid + da + ssid, ap + ap + all + lab) << line;
    } else if (subtype == "0x0004") {  // probe request, for any network (an empty SSID)
      EXPECT_EQ(sa + da, sta + all) << line;
      EXPECT_TRUE(ssid.empty() || ssid == "<MISSING>") << line;
    } else if (subtype == "0x0005") {  // probe response
      EXPECT_EQ(sa + da + bssid + ssid, ap + sta + ap + lab) << line;
    } else if (subtype == "0x000b") {  // authentication, both ways
      EXPECT_TRUE(sa + da == sta + ap || sa + da == ap + sta) << line;
      EXPECT_EQ(bssid, ap) << line;
    } else if (subtype == "0x0000") {  // association request
      EXPECT_EQ(sa + da + bssid + ssid, sta + ap + ap + lab) << line;
    } else if (subtype == "0x0001") {  // association response
      EXPECT_EQ(sa + da + bssid, ap + sta + ap) << line;
    } else if (subtype == "0x001d") {  // ACK
      EXPECT_TRUE(ra == sta || ra == ap) << line;
    } else if (subtype == "0x0020") {  // data, with an 802.2 SNAP header
      EXPECT_EQ(dsap, "0xaa") << line;
      EXPECT_EQ(bssid, ap) << line;
      data.push_back(ds + " " + sa + ">" + da + " " + type);
    } else if (subtype == "0x000c") {  // deauthentication, when a halt gets one out
      EXPECT_TRUE(sa + da == sta + ap || sa + da == ap + all) << line;
    } else {
      ADD_FAILURE() << "unexpected frame " << line;
    }
  }
  for (const char* s : {"0x0008", "0x0004", "0x0005", "0x000b", "0x0000", "0x0001", "0x001d"})
    EXPECT_GT(subtypes[s], 0u) << s;
  EXPECT_EQ(subtypes["0x000b"], 2u);
  // To the access point (ToDS), and the broadcast relayed by it (FromDS).
  EXPECT_THAT(
      data,
      ElementsAre("0x01 " + sta + ">" + ap + " 0x88b5", "0x01 " + sta + ">" + ap + " 0x88b5",
                  "0x01 " + sta + ">" + all + " 0x0806", "0x02 " + sta + ">" + all + " 0x0806"));
}
#endif

}  // namespace
}  // namespace orvanwl::test::net
