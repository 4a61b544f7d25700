// A few cards with the air MAC engine in one world and one air, driven through the card RAM
// back door: access points (firmware-only, or with a host that relays as a driver does),
// stations, and the steps of connecting one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/frame80211.h"
#include "sim/core/world.h"
#include "sim/firmware/air_node.h"
#include "sim/firmware/events.h"
#include "tests/support/bytes.h"
#include "tests/support/requests.h"

namespace orvanwl::test {

using fw::AirNode;
using fw::HostEvent;
using fw::MacAddress;

constexpr MacAddress kAp{0x02, 0x00, 0x00, 0x00, 0xA0, 0x01};
constexpr MacAddress kAp2{0x02, 0x00, 0x00, 0x00, 0xA0, 0x02};
constexpr MacAddress kSta1{0x02, 0x00, 0x00, 0x00, 0x51, 0x01};
constexpr MacAddress kSta2{0x02, 0x00, 0x00, 0x00, 0x51, 0x02};

// A frame the air carried, taken apart.
struct OnAir {
  AirFrame air;
  dot11::Frame frame;
};

class Net {
 public:
  explicit Net(uint64_t seed = 1) : world(seed), air(world) {}

  // A station in start mode A, running once the world has run a few milliseconds.
  AirNode& station(const MacAddress& address, uint8_t regDomain = 0x10, fw::AirMacConfig mac = {});
  // A firmware-only access point.
  AirNode& standaloneAp(const MacAddress& address, const std::string& ssid, uint8_t channel,
                        fw::AirMacConfig mac = {}, uint16_t beaconPeriod = 100);
  // An access point whose host relays group frames and frames for its stations, as the
  // driver does in network type 10.
  AirNode& relayingAp(const MacAddress& address, const std::string& ssid, uint8_t channel);

  void run(Micros us) { world.advance(us); }
  // Runs until `node` has taken an event of `type` after the events it already had, at most
  // `limit`; the event, or nullopt.
  std::optional<HostEvent> await(AirNode& node, uint8_t type, Micros limit = 3'000'000);
  // Posts `request` and waits for its confirm of `type`.
  std::optional<HostEvent> request(AirNode& node, const Bytes& request, uint8_t type,
                                   Micros limit = 3'000'000);

  // Scan (10 TU a channel), join the BSS `bssid` as the scan described it, authenticate and
  // associate; true when every confirm was a success.
  bool connect(AirNode& station, const MacAddress& bssid);

  // Frames on the air since `from` (an index into the record), control frames left out.
  std::vector<OnAir> frames(size_t from = 0) const;

  World world;
  Air air;
  std::vector<std::unique_ptr<AirNode>> nodes;

 private:
  // Runs until `node` has taken an event of `type` past the first `seen` of its log.
  std::optional<HostEvent> awaitAfter(AirNode& node, size_t seen, uint8_t type, Micros limit);
};

uint16_t resultOf(const HostEvent& e, size_t at = fw::evt::kResult);
Bytes bytesOf(const HostEvent& e, size_t at, size_t n);
inline Bytes bytesOf(const MacAddress& a) { return Bytes(a.begin(), a.end()); }
// The 32-bit value of a MIB counter, asked for through the request queue.
uint32_t counter(Net& net, AirNode& node, uint16_t id);

}  // namespace orvanwl::test
