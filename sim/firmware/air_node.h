// A card with its firmware and the air MAC engine, on a bus of its own and with no driver: the
// back-door host (sim/firmware/mac_backdoor_host.h) plays the host side. Tests of the engine
// build their stations from it, and a firmware-only access point is one started in mode B.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/air/air.h"
#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"
#include "sim/firmware/air_mac.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/mac_backdoor_host.h"

namespace orvanwl::fw {

struct AirNodeConfig {
  FirmwareConfig firmware;  // station address, regulatory domain, ...
  AirMacConfig mac;
  uint16_t firmwareRevision = 0x0102;
  // Take the events as they come (after every world event that left the card's interrupt
  // request set), so the event queue never fills; otherwise the owner calls host().drain().
  bool autoDrain = true;
};

class AirNode {
 public:
  static constexpr uint32_t kIoBase = 0x300;
  static constexpr uint32_t kIrq = 10;

  // The Air must outlive the node.
  explicit AirNode(Air& air, AirNodeConfig config = {});
  ~AirNode();
  AirNode(const AirNode&) = delete;
  AirNode& operator=(const AirNode&) = delete;

  // Lets the card's processor run (the control register's start sequence). Once the firmware
  // has published its control block (a little over 2 ms of world time later) the node writes
  // `startMode` (0x41 'A' or 0x42 'B'), takes over the queues and calls `whenRunning`.
  void powerUp(uint8_t startMode = 0x41, std::function<void(AirNode&)> whenRunning = {});
  bool running() const { return host_.has_value() && firmware_.running(); }

  // Valid once running (std::logic_error before).
  BackdoorHost& host();
  Card& card() { return card_; }
  Firmware& firmware() { return firmware_; }
  AirMac& mac() { return *mac_; }
  const MacAddress& address() const { return firmware_.stationAddress(); }

 private:
  void firmwareRuns();
  void drainIfRequested();

  World& world_;
  Bus bus_;
  Card card_;
  AirMac* mac_ = nullptr;
  Firmware firmware_;
  bool autoDrain_;
  std::optional<BackdoorHost> host_;
  std::optional<uint8_t> startMode_;
  std::function<void(AirNode&)> whenRunning_;
  World::EventId drainEvent_ = 0;
  bool drainScheduled_ = false;
};

// The settings of a firmware-only access point.
struct StandaloneApSettings {
  MacAddress address{0x02, 0x4F, 0x57, 0x0A, 0x50, 0x01};
  std::string ssid = "orvanwl";
  uint8_t channel = 1;
  uint16_t beaconPeriod = 100;  // TU
  uint8_t regDomain = 0x10;
  AirMacConfig mac;         // its channel is taken from `channel`
  bool keepEvents = false;  // keep the events it takes in its host's log (tests)
};

// A firmware-only access point: a node powered up in start mode B that posts a start request
// (BssType 0) as soon as its firmware runs. It bridges nothing: the frames its stations send
// are taken from its event queue and dropped (and forgotten, unless `keepEvents`). Its beacons
// start one beacon period or less after the start, a little over 2 ms of world time from now.
std::unique_ptr<AirNode> startStandaloneAccessPoint(Air& air,
                                                    const StandaloneApSettings& settings = {});

}  // namespace orvanwl::fw
