// The card's 802.11 engine with a window on it: a fw::Mac that hands every
// call to the air engine (sim/firmware/air_mac.h) and tells a listener what
// the firmware asked of it and what it answered: the management requests in
// the order the firmware took them, the events it posted, the frames it sent.
// The firmware and the engine do not notice: every call goes through
// unchanged.
#pragma once

#include <memory>

#include "sim/firmware/air_mac.h"
#include "sim/firmware/mac.h"

namespace orvanwl::sim {

class MacListener {
 public:
  virtual void macStarted() = 0;
  virtual void requestTaken(const fw::ManagementRequest& request) = 0;
  virtual void eventPosted(const fw::EventBlock& block) = 0;
  // `relayed`: the frame's source is not the card's own address.
  virtual void frameSent(const fw::TxFrame& frame, bool relayed) = 0;

 protected:
  ~MacListener() = default;
};

class WatchedMac : public fw::Mac, private fw::MacHost {
 public:
  explicit WatchedMac(std::unique_ptr<fw::AirMac> engine) : engine_(std::move(engine)) {}

  void setListener(MacListener* listener) { listener_ = listener; }
  fw::AirMac& engine() { return *engine_; }
  const fw::AirMac& engine() const { return *engine_; }
  uint64_t framesRelayed() const { return relayed_; }

  // ---- fw::Mac -------------------------------------------------------------------------
  void start(fw::MacHost& host) override;
  void stop() override;
  void management(const fw::ManagementRequest& request) override;
  void transmit(fw::TxFrame frame, fw::TxConfirmed done) override;

 private:
  // ---- fw::MacHost: the firmware's side, passed through ------------------------------
  World& world() override { return host_->world(); }
  const fw::MacAddress& stationAddress() const override { return host_->stationAddress(); }
  fw::StartMode startMode() const override { return host_->startMode(); }
  uint64_t cardClock() const override { return host_->cardClock(); }
  std::span<const uint8_t> mibValue(uint16_t id) const override { return host_->mibValue(id); }
  void countMib(uint16_t counter, uint32_t n) override { host_->countMib(counter, n); }
  void postEvent(fw::EventBlock block) override;
  bool deliverFrame(const fw::ReceivedFrame& frame) override { return host_->deliverFrame(frame); }
  fw::BssIndex& bssIndex() override { return host_->bssIndex(); }

  std::unique_ptr<fw::AirMac> engine_;
  fw::MacHost* host_ = nullptr;
  MacListener* listener_ = nullptr;
  uint64_t relayed_ = 0;
};

}  // namespace orvanwl::sim
