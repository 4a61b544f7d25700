// The figures a user checks against the standard and against ns-3: throughput
// of saturated networks, the echo round trip and what a receive costs on the
// port, all in world time (deterministic, so asserted).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/dsss_timing.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace orvanwl::sim {
namespace {

Scenario scenarioOf(const std::string& text) {
  LoadedScenario loaded = loadScenarioText(text, "figures.json", ".");
  if (!loaded.scenario) throw std::runtime_error(loaded.errors.front());
  return *loaded.scenario;
}

// The port accesses of `adapter` the shown timeline lists from `from` to `to`
// (world seconds).
size_t portAccesses(const std::string& shown, const std::string& adapter, double from, double to) {
  std::istringstream lines(shown);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double time = 0;
    std::string who;
    std::string what;
    if (!(fields >> time >> who >> what)) continue;
    if (who == adapter && what == "port" && time >= from && time < to) ++n;
  }
  return n;
}

// One 1514-byte frame received by the scenario runner's protocol: the driver
// indicates the header and the lookahead and the protocol takes only the rest
// with transfer data, so the port carries the frame's bytes about once.
TEST(Figures, AFullSizeReceiveReadsEachByteAboutOnce) {
  Scenario s = scenarioOf(R"({"duration": "3.2s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "once"}},
      {"name": "sta", "config": {"NetworkName": "once"}}],
    "traffic": [{"name": "one", "kind": "stream", "from": "sta", "to": "ap", "start": "3.05s",
                 "count": 1, "size": 1514}]})");
  std::ostringstream shown;
  RunOptions options;
  options.out = &shown;
  options.traced = {"ap"};
  RunReport report = runScenario(s, options);
  ASSERT_FALSE(report.aborted) << *report.aborted;
  ASSERT_EQ(report.flows[0].delivered, 1u);
  // The access point's host does nothing else from 3.05 s on: every access
  // there belongs to the receive (interrupt, drain, indication, transfer data,
  // the entry given back).
  size_t quiet = portAccesses(shown.str(), "ap", 3.0, 3.05);
  size_t accesses = portAccesses(shown.str(), "ap", 3.05, 3.2);
  EXPECT_EQ(quiet, 0u);
  // The frame's 1500 bytes after its Ethernet header, the 24-byte event, the
  // SNAP header and the block links come across the data port once each
  // (about 1560 reads); each of the receive's two dozen window transfers sets
  // the address (three writes). Reading the lookahead again, as a protocol
  // asking for transfer data from offset 0 does, costs some 240 more.
  EXPECT_GT(accesses, 1514u);
  EXPECT_LE(double(accesses) / 1514.0, 1.08) << accesses << " port accesses";
}

// ---- analytic figures, from the standard's constants -------------------------------------
// 802.11b DSSS at 2 Mbit/s with the long preamble: 192 us of preamble and
// PLCP header, DIFS 50, SIFS 10, slot 20, CWmin 31 (a mean back-off of 15.5
// slots); ACKs at 2 Mbit/s (14 bytes: 192 + 56 us).
constexpr double kPlcp = test::dsss::kPreamble;
constexpr double kDifs = test::dsss::kDifs;
constexpr double kSifs = test::dsss::kSifs;
constexpr double kSlot = test::dsss::kSlot;
constexpr double kMeanBackoff = test::dsss::kCwMin / 2.0 * kSlot;
constexpr double kAck = test::dsss::kAck2Mbps;

// The air time of an MPDU carrying `payload` bytes of UDP: 802.11 header
// (24), LLC/SNAP (8), IPv4 (20), UDP (8) and FCS (4) around it, 4 us a byte.
constexpr double dataTime(double payload) { return kPlcp + (24 + 8 + 20 + 8 + payload + 4) * 4; }

// Saturated DCF throughput of one sender in Mbit/s: every frame costs DIFS,
// the mean back-off, the frame, SIFS and the ACK.
constexpr double dcfMbps(double payload) {
  return payload * 8 / (kDifs + kMeanBackoff + dataTime(payload) + kSifs + kAck);
}

// ns-3 3.37's figures for the same networks (802.11b DSSS at 2 Mbit/s, long
// preamble, UDP), in Mbit/s of UDP payload. `scripts/bench --peer ns3` runs
// these networks in ns-3 (bench/ns3, with Debian's libns3-dev) beside ours:
// its payload figures are these within 0.001; for the relay and the two
// stations its program (ACKs at 2 Mbit/s, UDP clients offering a little more
// than the air takes) gives 0.827 and 1.716.
constexpr double kNs3Relay = 0.814;
constexpr double kNs3TwoStations = 1.658;
constexpr double kNs3Payload64 = 0.384;
constexpr double kNs3Payload512 = 1.305;
constexpr double kNs3Payload1024 = 1.574;

// A network of an access point and stations; the traffic items given.
std::string network(int stations, const std::string& traffic, const std::string& air = "") {
  std::string text = R"({"duration": "13s", "seed": 3, "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "fig"}})";
  for (int i = 1; i <= stations; ++i)
    text += R"(, {"name": "sta)" + std::to_string(i) + R"(", "config": {"NetworkName": "fig"}})";
  text += "]";
  if (!air.empty()) text += R"(, "air": )" + air;
  return text + R"(, "traffic": [)" + traffic + "]}";
}

std::string saturate(const std::string& name, const std::string& from, const std::string& to,
                     int frameSize = 1514) {
  return R"({"name": ")" + name + R"(", "kind": "saturate", "from": ")" + from + R"(", "to": ")" +
         to + R"(", "start": "3s", "size": )" + std::to_string(frameSize) + "}";
}

// UDP payload in Mbit/s of world time of a flow of `frameSize`-byte frames
// (Ethernet header 14, IPv4 20, UDP 8 around the payload).
double payloadMbps(const FlowResult& flow, int frameSize) {
  return flow.throughputKbps() / 1000 * double(frameSize - 42) / frameSize;
}

RunReport run(const std::string& text) {
  RunReport report = runScenario(scenarioOf(text), RunOptions{});
  if (report.aborted) throw std::runtime_error(*report.aborted);
  return report;
}

TEST(Figures, SaturatedStationToAccessPointIsWithinOnePercentOfTheDcfLimit) {
  RunReport report = run(network(1, saturate("up", "sta1", "ap")));
  double analytic = dcfMbps(1472);
  EXPECT_NEAR(analytic, 1.693, 0.0005);
  double measured = payloadMbps(report.flows[0], 1514);
  EXPECT_NEAR(measured / analytic, 1.0, 0.01) << measured << " Mbit/s";
}

TEST(Figures, PayloadSizesAreWithinTwoPercentOfNs3) {
  struct Case {
    int payload;
    double ns3;
  };
  for (Case c :
       {Case{.payload = 64, .ns3 = kNs3Payload64}, Case{.payload = 512, .ns3 = kNs3Payload512},
        Case{.payload = 1024, .ns3 = kNs3Payload1024}}) {
    int frame = c.payload + 42;
    RunReport report = run(network(1, saturate("up", "sta1", "ap", frame)));
    double measured = payloadMbps(report.flows[0], frame);
    EXPECT_NEAR(measured / c.ns3, 1.0, 0.02) << c.payload << ": " << measured << " Mbit/s";
    // Never above what the DCF allows.
    EXPECT_LT(measured, dcfMbps(c.payload)) << c.payload;
  }
}

// Station to access point to station: the access point relays every frame,
// so the two senders share the air. Its beacons go by the DCF as its next
// frame and take some of its turns, where ns-3's access point sends them PIFS
// after the medium is idle, with no turn of its own: ns-3's figure is
// compared after that difference, from the standard's constants. The beacon
// of the network "fig": 24 bytes of header, 12 of fixed fields, the SSID (5),
// rates (4), DS parameter (3) and TIM (6) elements and the FCS, at 1 Mbit/s.
constexpr double kBeacon = kPlcp + (24 + 12 + 5 + 4 + 3 + 6 + 4) * 8;
constexpr double kBeaconsPerSecond = 1e6 / 102'400;

// The relayed frames a second when the access point's beacons take turns of
// its DCF (`inTurns`) or go PIFS after the medium is idle: the sender and the
// access point get as many turns each (2n per second), each turn a data
// exchange but the beacons'.
constexpr double relayedPerSecond(bool inTurns) {
  constexpr double exchange = kDifs + kMeanBackoff + dataTime(1472) + kSifs + kAck;
  if (!inTurns) return (1e6 - kBeaconsPerSecond * (kSifs + kSlot + kBeacon)) / (2 * exchange);
  double beaconTurn = kDifs + kMeanBackoff + kBeacon;
  double turns = (1e6 + kBeaconsPerSecond * (exchange - beaconTurn)) / (2 * exchange);
  return turns - kBeaconsPerSecond;
}

TEST(Figures, RelayIsWithinTwoPercentOfNs3ForItsBeaconsAndTheAccessPointKeepsUp) {
  RunReport report = run(network(2, saturate("relay", "sta1", "sta2")));
  double measured = payloadMbps(report.flows[0], 1514);
  double ns3 = kNs3Relay * relayedPerSecond(true) / relayedPerSecond(false);
  EXPECT_NEAR(ns3, 0.756, 0.0005);
  EXPECT_NEAR(measured / ns3, 1.0, 0.02) << measured << " Mbit/s";
  const AdapterReport* ap = report.adapter("ap");
  const AdapterReport* sta1 = report.adapter("sta1");
  EXPECT_LE(report.flows[0].delivered, ap->relayed);
  // What the access point acknowledged it relays, but for about one frame a
  // beacon: the DCF gives it as many turns as the sender, its beacons take
  // some, the backlog fills its card and the driver drops by its forwarding
  // rule.
  double beacons = 10 * kBeaconsPerSecond;
  EXPECT_GT(sta1->xmitOk, 600u);
  EXPECT_NEAR(double(sta1->xmitOk - ap->relayed), beacons, 0.03 * double(sta1->xmitOk))
      << sta1->xmitOk << " acknowledged, " << ap->relayed << " relayed";
}

TEST(Figures, TwoStationsToTheAccessPointAreWithinTwoPercentOfNs3) {
  RunReport report =
      run(network(2, saturate("a", "sta1", "ap") + "," + saturate("b", "sta2", "ap")));
  double measured = payloadMbps(report.flows[0], 1514) + payloadMbps(report.flows[1], 1514);
  EXPECT_NEAR(measured / kNs3TwoStations, 1.0, 0.02) << measured << " Mbit/s";
  // The DCF shares the air about evenly.
  EXPECT_NEAR(report.flows[0].delivered / double(report.flows[1].delivered), 1.0, 0.1);
}

// Two stations that do not hear each other send to the access point: without
// RTS/CTS their frames collide there; with it (RTSThreshold below the
// frames' length) the access point's CTS silences the other for the exchange.
TEST(Figures, HiddenStationsRecoverWithRtsCts) {
  auto hiddenPair = [](int threshold) {
    std::string text = R"({"duration": "13s", "seed": 3, "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "fig"}})";
    for (int i = 1; i <= 2; ++i)
      text += R"(, {"name": "sta)" + std::to_string(i) +
              R"(", "config": {"NetworkName": "fig", "RTSThreshold": )" +
              std::to_string(threshold) + "}}";
    text += R"(], "air": {"hidden": [["sta1", "sta2"]]}, "traffic": [)" +
            saturate("a", "sta1", "ap") + "," + saturate("b", "sta2", "ap") + "]}";
    RunReport report = run(text);
    for (const AdapterReport& a : report.adapters) EXPECT_EQ(a.state, "connected") << a.name;
    return payloadMbps(report.flows[0], 1514) + payloadMbps(report.flows[1], 1514);
  };
  double without = hiddenPair(2300);
  double with = hiddenPair(500);
  EXPECT_GE(with, 2 * without) << with << " and " << without << " Mbit/s";
  EXPECT_GT(with, 1.2);
}

// The end times (world microseconds) of the data frames in a pcap capture
// with radiotap headers.
std::vector<Micros> dataFrameEnds(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto le32 = [&](size_t at) { return test::Le32(bytes, at); };
  std::vector<Micros> ends;
  for (size_t at = 24; at + 16 <= bytes.size();) {
    Micros end = Micros(le32(at)) * 1'000'000 + le32(at + 4);
    size_t length = le32(at + 8);
    size_t packet = at + 16;
    size_t radiotap = bytes[packet + 2] | bytes[packet + 3] << 8;
    if (length > radiotap && (bytes[packet + radiotap] & 0x0C) == 0x08) ends.push_back(end);
    at = packet + length;
  }
  return ends;
}

// An echo on an idle medium: the request goes after DIFS, the reply DIFS
// after the request's ACK; the round trip is that exchange plus the time the
// drivers spend on their ports while nothing else can go on: the sender's
// copy-down before its request, its receive after the reply, and whatever
// the echoing side takes beyond the SIFS, ACK and DIFS the exchange gives it.
TEST(Figures, EchoRoundTripIsTheExchangePlusTheDriversPortTime) {
  std::string text = network(
      1,
      R"({"name": "ping", "kind": "echo", "from": "sta1", "to": "ap", "start": "3.05s", "count": 1, "size": 98})");
  text.replace(text.find("\"13s\""), 5, "\"3.2s\"");
  std::filesystem::path capture = std::filesystem::temp_directory_path() /
                                  ("orvanwl-figures-" + std::to_string(::getpid()) + ".pcap");
  std::ostringstream shown;
  RunOptions options;
  options.out = &shown;
  options.traced = {"ap", "sta1"};
  options.pcap = capture.string();
  RunReport report = runScenario(scenarioOf(text), options);
  std::vector<Micros> ends = dataFrameEnds(capture);
  std::filesystem::remove(capture);
  ASSERT_FALSE(report.aborted);
  const FlowResult& ping = report.flows[0];
  ASSERT_EQ(ping.delivered, 1u);
  ASSERT_EQ(ends.size(), 2u);  // the request and the reply

  // 98-byte Ethernet frames: 84 bytes after the Ethernet header, 24 + 8 + 84 + 4 on the air.
  double frame = kPlcp + (24 + 8 + 84 + 4) * 4;
  double gap = kSifs + kAck + kDifs;  // from the request's end to the reply's start, at best
  double exchange = kDifs + frame + gap + frame;
  EXPECT_EQ(exchange, 1702);
  double sent = 3.05;
  double rtt = double(ping.totalTime);
  double requestStart = (double(ends[0]) - frame) / 1e6;
  double requestEnd = double(ends[0]) / 1e6;
  double replyStart = (double(ends[1]) - frame) / 1e6;
  double replyEnd = double(ends[1]) / 1e6;
  std::string words = shown.str();
  double copyDown = double(portAccesses(words, "sta1", sent, requestStart));
  double receive = double(portAccesses(words, "sta1", replyEnd, sent + rtt / 1e6 + 1e-6));
  double echoing = double(portAccesses(words, "ap", requestEnd, replyStart));
  double portTime = copyDown + receive + std::max(0.0, echoing - gap);
  EXPECT_GT(copyDown, 50);
  EXPECT_GT(receive, 50);
  EXPECT_NEAR(rtt / (exchange + portTime), 1.0, 0.05)
      << "round trip " << rtt << " us, exchange " << exchange << " us, ports " << copyDown << " + "
      << receive << " + " << echoing << " us";
}

}  // namespace
}  // namespace orvanwl::sim
