/*
 * Builds simulated stations and access points on one shared air and drives them in simulated time,
 * so that a test can post a request and wait for its event. Waiting rests on each host's event
 * log: a call notes the log's length, runs the world and looks only at entries past that mark.
 * Connecting a station chains such waits through scan, join, authentication and association.
 */
#include "tests/firmware/mac_net.h"

#include "sim/firmware/bss_description.h"
#include "sim/firmware/bss_index.h"
#include "sim/firmware/mac_request_blocks.h"
#include "sim/firmware/requests.h"

namespace orvanwl::test {

namespace evt = fw::evt;

AirNode& Net::station(const MacAddress& address, uint8_t regDomain, fw::AirMacConfig mac) {
  fw::AirNodeConfig config;
  config.firmware.stationAddress = address;
  config.firmware.regDomain = regDomain;
  config.mac = mac;
  // The vector holds pointers, so references returned earlier stay valid when later nodes make it
  // grow.
  nodes.push_back(std::make_unique<AirNode>(air, config));
  nodes.back()->powerUp(0x41);
  return *nodes.back();
}

AirNode& Net::standaloneAp(const MacAddress& address, const std::string& ssid, uint8_t channel,
                           fw::AirMacConfig mac, uint16_t beaconPeriod) {
  fw::StandaloneApSettings s;
  s.address = address;
  s.ssid = ssid;
  s.channel = channel;
  s.beaconPeriod = beaconPeriod;
  s.mac = mac;
  s.keepEvents = true;
  nodes.push_back(fw::startStandaloneAccessPoint(air, s));
  return *nodes.back();
}

AirNode& Net::relayingAp(const MacAddress& address, const std::string& ssid, uint8_t channel) {
  AirNode& ap = standaloneAp(address, ssid, channel);
  run(5000);  // running and started
  AirNode* node = &ap;
  // The handler outlives this call, so it captures a copy of the pointer. A frame goes out again
  // with its source address kept; one for a single unknown destination is not relayed.
  ap.host().setEventHandler([node](const HostEvent& e) {
    if (e.type() != evt::kRxIndication) return;
    MacAddress destination = e.address(evt::kRxDestination);
    bool known = node->firmware().bssIndex().find(destination) != 0;
    if (dot11::isGroup(destination) || known)
      node->host().postData(destination, e.address(evt::kRxSource), e.body);
  });
  return ap;
}

std::optional<HostEvent> Net::await(AirNode& node, uint8_t type, Micros limit) {
  // For a node not yet running the mark is zero, so whatever it logs once it starts counts.
  return awaitAfter(node, node.running() ? node.host().log().size() : 0, type, limit);
}

std::optional<HostEvent> Net::awaitAfter(AirNode& node, size_t seen, uint8_t type, Micros limit) {
  Micros end = world.now() + limit;
  while (world.now() < end) {
    if (node.running()) {
      const auto& log = node.host().log();
      for (size_t i = seen; i < log.size(); ++i)
        if (log[i].type() == type) return log[i];
      seen = log.size();
    }
    run(500);
  }
  return std::nullopt;
}

std::optional<HostEvent> Net::request(AirNode& node, const Bytes& block, uint8_t type,
                                      Micros limit) {
  if (!node.running()) run(5000);
  // Taken before posting, so that an older confirm of the same type is not mistaken for this
  // request's.
  size_t seen = node.host().log().size();
  if (!node.host().post(block)) return std::nullopt;
  return awaitAfter(node, seen, type, limit);
}

bool Net::connect(AirNode& station, const MacAddress& bssid) {
  if (!station.running()) run(5000);
  // The loop below starts from this mark again because the first scan confirm, which request()
  // already consumed, may itself describe the wanted BSS or be the completion.
  size_t seen = station.host().log().size();
  if (!request(station, fw::block::scan(fw::block::scanRequest(10)), evt::kScanConfirm))
    return false;
  // The scan is over once its completion came.
  std::optional<fw::BssDescription> found;
  for (Micros waited = 0; waited < 2'000'000; waited += 1000) {
    const auto& log = station.host().log();
    bool complete = false;
    for (size_t i = seen; i < log.size(); ++i) {
      if (log[i].type() != evt::kScanConfirm) continue;
      if (resultOf(log[i]) == evt::kResultScanComplete) complete = true;
      auto d = fw::BssDescription::decode(
          std::span<const uint8_t>(log[i].bytes).subspan(evt::kScanDescription));
      if (resultOf(log[i]) == evt::kResultSuccess && d.bssid == bssid) found = d;
    }
    if (complete) break;
    run(1000);
  }
  if (!found) return false;
  fw::JoinRequest join{10, *found};
  // Each step is posted only after the one before it was confirmed as a success.
  auto joined = request(station, fw::block::join(join), evt::kJoinConfirm);
  if (!joined || resultOf(*joined) != 0) return false;
  auto authenticated =
      request(station, fw::block::authenticate({0, 1000, bssid}), evt::kAuthenticateConfirm);
  if (!authenticated || resultOf(*authenticated, evt::kAuthResult) != 0) return false;
  auto associated = request(station, fw::block::associate({1000, found->capability, 5, bssid}),
                            evt::kAssociateConfirm);
  return associated && resultOf(*associated) == 0;
}

std::vector<OnAir> Net::frames(size_t from) const {
  std::vector<OnAir> out;
  const auto& record = air.record();
  for (size_t i = from; i < record.size(); ++i) {
    const AirFrame& f = record[i];
    // Keeps the unsigned subtraction below from wrapping on a frame shorter than its FCS.
    if (f.bytes.size() < dot11::kFcsLength) continue;
    auto frame = dot11::parse(std::span<const uint8_t>(f.bytes).first(f.bytes.size() - 4));
    // Frames skipped here shift the positions in the result, so a value for `from` must come from
    // the air's record and not from an earlier result.
    if (!frame || frame->fc.type == dot11::FrameType::kControl) continue;
    out.push_back({f, *frame});
  }
  return out;
}

uint16_t resultOf(const HostEvent& e, size_t at) { return e.word(at); }

Bytes bytesOf(const HostEvent& e, size_t at, size_t n) {
  return Bytes(e.bytes.begin() + long(at), e.bytes.begin() + long(at + n));
}

uint32_t counter(Net& net, AirNode& node, uint16_t id) {
  auto e = net.request(node, MibGetRequest(id), evt::kMibConfirm);
  // 0xFFFFFFFF reports a missing, mismatched or refused confirm. The value itself comes low byte
  // first: 01 02 00 00 gives 0x0201, which is 513.
  if (!e || e->word(evt::kMibId) != id || e->word(evt::kMibStatus) != 0) return 0xFFFFFFFF;
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t(e->bytes[evt::kMibValue + i]) << (8 * i);
  return v;
}

}  // namespace orvanwl::test
