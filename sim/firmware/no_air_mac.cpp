/*
 * Sends frames along a single time line whose end is busyUntil_; start() must come first, as a
 * frame given without timers is dropped unconfirmed.
 */
#include "sim/firmware/no_air_mac.h"

#include <algorithm>

namespace orvanwl::fw {

void NoAirMac::start(MacHost& host) {
  host_ = &host;
  timers_ = std::make_unique<Timers>(host.world());
  busyUntil_ = 0;
}

void NoAirMac::stop() {
  timers_.reset();
  host_ = nullptr;
}

void NoAirMac::management(const ManagementRequest& request) { management_.push_back(request); }

void NoAirMac::transmit(TxFrame frame, TxConfirmed done) {
  if (!timers_) return;
  World& world = timers_->world();
  bool group = (frame.destination[0] & 1) != 0;
  // Two frames of 500 us given at 1000 are confirmed at 1500 and 2000.
  Micros start = std::max(world.now(), busyUntil_);
  busyUntil_ = start + dataAirTime(frame.body.size(), group);
  timers_->after(busyUntil_ - world.now(), [done = std::move(done)] { done(TxConfirmation{}); });
}

}  // namespace orvanwl::fw
