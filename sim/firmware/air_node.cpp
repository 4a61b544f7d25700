/*
 * Wires a card, its firmware and the air MAC together and plays the host side without a driver.
 * powerUp() starts the card's processor; when the firmware reports that it runs, firmwareRuns()
 * writes the start mode, creates the back-door host and calls the owner's callback. From then on,
 * interrupt requests from the card lead to a drain of the event queue if autoDrain is set.
 */
#include "sim/firmware/air_node.h"

#include <stdexcept>

#include "sim/firmware/image.h"
#include "sim/firmware/mac_request_blocks.h"
#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {
namespace {

CardConfig cardConfig(uint16_t revision) {
  CardConfig c;
  c.flashImage = image::build(revision);
  return c;
}

// Hands ownership to the caller and leaves a plain pointer in `out`. The constructor passes mac_
// for it, so mac_ must stay declared before firmware_, or its nullptr initialiser would overwrite
// the pointer.
std::unique_ptr<Mac> makeMac(Air& air, const AirMacConfig& config, AirMac*& out) {
  auto mac = std::make_unique<AirMac>(air, config);
  out = mac.get();
  return mac;
}

}  // namespace

AirNode::AirNode(Air& air, AirNodeConfig config)
    : world_(air.world()),
      bus_(air.world()),
      card_(air.world(), bus_, cardConfig(config.firmwareRevision)),
      firmware_(card_, config.firmware, makeMac(air, config.mac, mac_)),
      autoDrain_(config.autoDrain) {
  card_.insertDirect(kIoBase, kIrq);
  firmware_.setRunningListener([this] { firmwareRuns(); });
  // The events are taken after the event that raised the request.
  card_.setRequestListener([this] {
    // Several requests before the drain runs share one scheduled event.
    if (!drainScheduled_) {
      drainScheduled_ = true;
      drainEvent_ = world_.after(0, [this] {
        drainScheduled_ = false;
        drainIfRequested();
      });
    }
  });
}

AirNode::~AirNode() {
  world_.cancel(drainEvent_);
  card_.setRequestListener({});
  firmware_.setRunningListener({});
}

void AirNode::powerUp(uint8_t startMode, std::function<void(AirNode&)> whenRunning) {
  // firmwareRuns() does nothing while a host exists, so the old one goes first.
  host_.reset();
  startMode_ = startMode;
  whenRunning_ = std::move(whenRunning);
  for (uint8_t value : card_control::kStartSequence) card_.writePort(card_port::kControl, value);
}

BackdoorHost& AirNode::host() {
  if (!host_) throw std::logic_error("the node's firmware does not run yet");
  return *host_;
}

void AirNode::firmwareRuns() {
  if (host_ || !startMode_) return;
  card_.writeRam(ram::kStartMode, std::span<const uint8_t>(&*startMode_, 1));
  host_.emplace(card_, firmware_);
  if (whenRunning_) whenRunning_(*this);
  // Requests raised before host_ existed were passed over by drainIfRequested(), so look once
  // more.
  drainIfRequested();
}

void AirNode::drainIfRequested() {
  if (host_ && autoDrain_ && card_.interruptRequested()) {
    // Acknowledging before the drain keeps this write from wiping a request raised during it.
    card_.writePort(card_port::kControl, card_control::kInterruptRequest);  // acknowledge
    host_->drain();
  }
}

std::unique_ptr<AirNode> startStandaloneAccessPoint(Air& air, const StandaloneApSettings& s) {
  AirNodeConfig config;
  config.firmware.stationAddress = s.address;
  config.firmware.regDomain = s.regDomain;
  config.mac = s.mac;
  config.mac.channel = s.channel;
  auto node = std::make_unique<AirNode>(air, config);
  StartRequest start = block::startRequest(s.ssid, s.channel, s.beaconPeriod);
  // Captures copies, because this runs after the function has returned and `s` may be gone.
  node->powerUp(uint8_t(StartMode::AccessPoint), [start, keep = s.keepEvents](AirNode& n) {
    n.host().setLogging(keep);
    n.host().post(block::start(start));
  });
  return node;
}

}  // namespace orvanwl::fw
