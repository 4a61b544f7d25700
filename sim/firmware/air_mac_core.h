// What the parts of the firmware's MAC engine (sim/firmware/air_mac.h) share: the radio, the
// host, the BSS joined or started, the statistics, the timers and the request in progress, and
// the few helpers every part uses. Each part holds the core and reaches the others through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/radio.h"
#include "sim/firmware/air_alarm.h"
#include "sim/firmware/air_frames.h"
#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/mac.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/timers.h"

namespace orvanwl::fw {

struct AirMacConfig {
  int channel = 1;  // 1..14 (std::out_of_range otherwise): where the radio listens after boot
  unsigned beaconLossLimit = airmac::kDefaultBeaconLossLimit;
  // An access point refuses further associations (status 17): as many as its
  // station table in card RAM holds.
  unsigned maxStations = ram::kMaxBssNodes;
};

// What the engine counts since the current BSS was joined or started (the site report).
struct SiteStatistics {
  uint32_t beaconsHeard = 0;
  uint32_t beaconsMissed = 0;
  uint32_t txFrames = 0;
  uint32_t txRetries = 0;
  uint32_t txFailures = 0;
  uint32_t rxFrames = 0;
  uint32_t duplicates = 0;
  uint32_t fcsErrors = 0;
  uint32_t ackFailures = 0;
  int signalDbm = 0;
  int noiseDbm = 0;
  uint8_t rate = 0;
};

namespace air {

class Exchange;
class StationRole;
class AccessPointRole;
class IndependentRole;

enum class Role { None, Station, Independent, AccessPoint };
enum class Operation { None, Scan, Join, Authenticate, Associate, Resync };

constexpr Rate kDataRate = Rate::k2Mbps;
constexpr Rate kManagementRate = Rate::k1Mbps;

// The sender's timer (TSF) at the end of a beacon or probe response heard: its Timestamp is the
// timer when the field's first bit was on the air, which is the preamble, the PLCP header and
// the MAC header after the frame's start.
uint64_t senderTimer(const HeardBss& heard, const orvanwl::RxFrame& rx);

// 1 and 2 Mbit/s, both basic: what a BSS announces when its request named no rates.
const std::vector<uint8_t>& defaultRates();
bool validChannel(int channel);

struct MacCore {
  MacCore(orvanwl::Air& air, AirMacConfig config);

  orvanwl::Air& air;
  AirMacConfig config;
  Radio radio;
  MacHost* host = nullptr;
  uint64_t epoch = 0;  // changes at every start and stop: callbacks of an older one do nothing
  Timers timers;
  Alarm opAlarm;
  Alarm beaconAlarm;
  Alarm watchAlarm;
  Micros startedAt = 0;
  int64_t tsfOffset = 0;

  // The request being carried out.
  bool busy = false;  // its confirm not yet posted
  Operation op = Operation::None;
  uint64_t opToken = 0;
  bool offChannel = false;  // scanning
  // Runs the next queued request (the engine's).
  std::function<void()> startNext;

  // The BSS.
  Role role = Role::None;
  std::optional<BssParameters> bss;
  bool authenticated = false;
  bool associated = false;
  uint16_t associationId = 0;
  SiteStatistics stats;

  // The parts, set by the engine.
  Exchange* exchange = nullptr;
  StationRole* station = nullptr;
  AccessPointRole* accessPoint = nullptr;
  IndependentRole* independent = nullptr;

  bool running() const { return host != nullptr; }
  World& world() { return air.world(); }
  const MacAddress& own() const { return radio.address(); }
  uint64_t tsf() const { return tsfAt(air.world().now()); }
  // The timer at world time `at`.
  uint64_t tsfAt(Micros at) const;
  void tune(uint8_t channel);

  // Every operation but a scan filters frames directed to other stations in
  // the radio: a scan takes every frame as a sign of life on the channel.
  void setOperation(Operation next);
  // The request is done: the next one starts.
  void finish();
  bool current(uint64_t epoch, uint64_t token) const;
  // Runs `action` if the operation that scheduled it is still the current one.
  std::function<void()> guarded(std::function<void()> action);
  // A send's completion that runs `action` (guarded) when the peer did not acknowledge.
  std::function<void(const orvanwl::TxResult&)> unlessAcknowledged(std::function<void()> action);
  // Posts `block` after the confirm delay and finishes the request.
  void confirmLater(EventBlock block);

  void resetStatistics() { stats = SiteStatistics{}; }
  void useBasicRates(std::span<const uint8_t> rates);
  // Leaves the BSS joined or started: no role, no beacons, no station table.
  void leaveBss();
  // The next target beacon time of the BSS, for its beacons (access point, independent).
  void scheduleBeaconInstant();
  // A beacon of the BSS we are in, from another station.
  void beaconHeard(const HeardBss& heard, const orvanwl::RxFrame& rx);
};

}  // namespace air
}  // namespace orvanwl::fw
