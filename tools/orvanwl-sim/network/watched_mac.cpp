/*
 * Passes calls between firmware and engine, telling the listener, if set, before frames and event
 * blocks are moved onward.
 */
#include "tools/orvanwl-sim/network/watched_mac.h"

namespace orvanwl::sim {

void WatchedMac::start(fw::MacHost& host) {
  // Set before the engine starts, because the engine's calls back, even from within start(), go
  // through host_.
  host_ = &host;
  if (listener_) listener_->macStarted();
  engine_->start(*this);
}

void WatchedMac::stop() { engine_->stop(); }

void WatchedMac::management(const fw::ManagementRequest& request) {
  if (listener_) listener_->requestTaken(request);
  engine_->management(request);
}

void WatchedMac::transmit(fw::TxFrame frame, fw::TxConfirmed done) {
  bool relayed = host_ != nullptr && frame.source != host_->stationAddress();
  if (relayed) ++relayed_;
  if (listener_) listener_->frameSent(frame, relayed);
  engine_->transmit(std::move(frame), std::move(done));
}

void WatchedMac::postEvent(fw::EventBlock block) {
  if (listener_) listener_->eventPosted(block);
  host_->postEvent(std::move(block));
}

}  // namespace orvanwl::sim
