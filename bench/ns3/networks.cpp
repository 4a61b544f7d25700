// The bench's networks in ns-3, for the figures side by side: an access point
// and its stations on 802.11b DSSS at 2 Mbit/s (long preamble, ACKs at the
// highest basic rate not above the frame's), every radio in range of every
// other, UDP from 3 s of simulated time on. Prints one line per run:
//   network <name> payloadMbps <x> rttMs <x> worldSeconds <x> wallSeconds <x>
// Usage: orvanwl-ns3-networks NETWORK [PAYLOAD] [STATIONS]
//   NETWORK: uplink (a station saturating the access point), relay (station
//   to station through the access point), two (two stations saturating the
//   access point), echo (100 echoes of 56-byte payloads, 50 ms apart), many
//   (STATIONS stations each saturating the access point).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ns3/applications-module.h"
#include "ns3/core-module.h"
#include "ns3/internet-module.h"
#include "ns3/mobility-module.h"
#include "ns3/network-module.h"
#include "ns3/wifi-module.h"

using namespace ns3;

namespace {

constexpr double kStart = 3.0;     // traffic starts, seconds
constexpr double kTraffic = 10.0;  // seconds of traffic

std::vector<Time> echoSent;
std::vector<double> echoRtts;

void EchoSent(Ptr<const Packet>) { echoSent.push_back(Simulator::Now()); }
void EchoAnswered(Ptr<const Packet>) {
  if (echoRtts.size() < echoSent.size())
    echoRtts.push_back((Simulator::Now() - echoSent[echoRtts.size()]).GetSeconds() * 1000);
}

int usage() {
  std::fprintf(stderr,
               "usage: orvanwl-ns3-networks uplink|relay|two|echo|many [PAYLOAD] [STATIONS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string network = argv[1];
  uint32_t payload = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1472;
  uint32_t stations = network == "many" ? (argc > 3 ? uint32_t(std::atoi(argv[3])) : 128)
                      : network == "uplink" || network == "echo" ? 1
                                                                 : 2;
  if (network != "uplink" && network != "relay" && network != "two" && network != "echo" &&
      network != "many")
    return usage();
  if (payload < 1 || payload > 1472 || stations < 1 || stations > 253) return usage();
  RngSeedManager::SetSeed(3);

  NodeContainer ap, stas;
  ap.Create(1);
  stas.Create(stations);

  YansWifiChannelHelper channel = YansWifiChannelHelper::Default();
  YansWifiPhyHelper phy;
  phy.SetChannel(channel.Create());
  WifiHelper wifi;
  wifi.SetStandard(WIFI_STANDARD_80211b);
  wifi.SetRemoteStationManager("ns3::ConstantRateWifiManager", "DataMode",
                               StringValue("DsssRate2Mbps"), "ControlMode",
                               StringValue("DsssRate2Mbps"));
  WifiMacHelper mac;
  Ssid ssid("fig");
  mac.SetType("ns3::StaWifiMac", "Ssid", SsidValue(ssid));
  NetDeviceContainer staDevices = wifi.Install(phy, mac, stas);
  mac.SetType("ns3::ApWifiMac", "Ssid", SsidValue(ssid));
  NetDeviceContainer apDevice = wifi.Install(phy, mac, ap);

  // Everyone within a few metres of the access point: all hear all.
  MobilityHelper mobility;
  Ptr<ListPositionAllocator> positions = CreateObject<ListPositionAllocator>();
  positions->Add(Vector(0, 0, 0));
  for (uint32_t i = 0; i < stations; ++i)
    positions->Add(Vector(1 + (i % 10) * 0.5, (i / 10) * 0.5, 0));
  mobility.SetPositionAllocator(positions);
  mobility.SetMobilityModel("ns3::ConstantPositionMobilityModel");
  mobility.Install(ap);
  mobility.Install(stas);

  InternetStackHelper internet;
  internet.Install(ap);
  internet.Install(stas);
  Ipv4AddressHelper addresses;
  addresses.SetBase("192.0.2.0", "255.255.255.0");
  Ipv4InterfaceContainer apAddress = addresses.Assign(apDevice);
  Ipv4InterfaceContainer staAddresses = addresses.Assign(staDevices);

  const uint16_t port = 9;
  // Each sender offers more than its share of the air (a 1472-byte frame
  // takes about 7 ms of it, a 64-byte one about 1.3 ms), so the MACs' queues
  // stay full, and not so much more that ns-3 spends its time dropping.
  Time interval = MicroSeconds(int64_t(stations) * (payload >= 1024 ? 4000 : 1000));
  double end = kStart + kTraffic;
  ApplicationContainer servers, clients;
  auto saturate = [&](Ptr<Node> from, Ipv4Address to, Ptr<Node> sink) {
    UdpServerHelper server(port);
    servers.Add(server.Install(sink));
    UdpClientHelper client(to, port);
    client.SetAttribute("MaxPackets", UintegerValue(4294967295u));
    client.SetAttribute("Interval", TimeValue(interval));
    client.SetAttribute("PacketSize", UintegerValue(payload));
    clients.Add(client.Install(from));
  };
  if (network == "uplink" || network == "two" || network == "many") {
    UdpServerHelper server(port);
    servers.Add(server.Install(ap.Get(0)));
    for (uint32_t i = 0; i < stations; ++i) {
      UdpClientHelper client(apAddress.GetAddress(0), port);
      client.SetAttribute("MaxPackets", UintegerValue(4294967295u));
      client.SetAttribute("Interval", TimeValue(interval));
      client.SetAttribute("PacketSize", UintegerValue(payload));
      ApplicationContainer c = client.Install(stas.Get(i));
      // The starts spread over a second, as independent senders' are.
      c.Start(Seconds(kStart + (network == "many" ? double(i) / stations : 0.0)));
      clients.Add(c);
    }
  } else if (network == "relay") {
    saturate(stas.Get(0), staAddresses.GetAddress(1), stas.Get(1));
  } else {
    UdpEchoServerHelper server(port);
    servers.Add(server.Install(ap.Get(0)));
    UdpEchoClientHelper client(apAddress.GetAddress(0), port);
    client.SetAttribute("MaxPackets", UintegerValue(100));
    client.SetAttribute("Interval", TimeValue(MilliSeconds(50)));
    client.SetAttribute("PacketSize", UintegerValue(56));
    clients.Add(client.Install(stas.Get(0)));
    clients.Get(0)->TraceConnectWithoutContext("Tx", MakeCallback(&EchoSent));
    clients.Get(0)->TraceConnectWithoutContext("Rx", MakeCallback(&EchoAnswered));
  }
  servers.Start(Seconds(0));
  if (network != "many") clients.Start(Seconds(kStart));
  clients.Stop(Seconds(end));
  Simulator::Stop(Seconds(end));

  auto wallStart = std::chrono::steady_clock::now();
  Simulator::Run();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  uint64_t received = 0;
  for (uint32_t i = 0; i < servers.GetN(); ++i)
    if (auto server = DynamicCast<UdpServer>(servers.Get(i))) received += server->GetReceived();
  double rtt = 0;
  for (double r : echoRtts) rtt += r;
  if (!echoRtts.empty()) rtt /= double(echoRtts.size());
  std::printf("network %s payloadMbps %.3f rttMs %.3f worldSeconds %.1f wallSeconds %.3f\n",
              network.c_str(), double(received) * payload * 8 / kTraffic / 1e6, rtt, end, wall);
  Simulator::Destroy();
  return 0;
}
