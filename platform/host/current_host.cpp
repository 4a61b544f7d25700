/*
 * Switches which host the platform calls reach and, with it, whose image of the driver's globals
 * is loaded. Each switch to a host runs activate(), which saves the owner's image before loading
 * the new one. Switching to no host leaves the last image in place, so going back to its owner
 * copies nothing.
 */
#include "platform/host/current_host.h"

#include <cstring>
#include <string>

#include "platform/host/host.h"

namespace orvanwl {

namespace {
// The host image now in the driver's globals.
DriverData* driverDataOwner = nullptr;
}  // namespace

DriverData::~DriverData() {
  // Otherwise the next activate() would save the globals into a destroyed image.
  if (driverDataOwner == this) driverDataOwner = nullptr;
}

void DriverData::keep(void* data, size_t size) {
  data_ = data;
  image_.assign(size, 0);
}

void DriverData::activate() {
  if (!kept() || driverDataOwner == this) return;
  // The copy uses this image's size, so hosts that share one address must keep the same size.
  if (driverDataOwner != nullptr && driverDataOwner->data_ == data_)
    std::memcpy(driverDataOwner->image_.data(), data_, image_.size());
  std::memcpy(data_, image_.data(), image_.size());
  driverDataOwner = this;
}

void CurrentHost::noHost(const char* call) {
  throw NoCurrentHost(std::string(call) + " called with no current host");
}

Host* CurrentHost::exchange(Host* host) {
  Host* previous = current_;
  current_ = host;
  if (host != nullptr) host->driverData().activate();
  return previous;
}

CurrentHost::Scope::Scope(Host& host) : previous_(current_) {
  current_ = &host;
  host.driverData().activate();
}

CurrentHost::Scope::~Scope() {
  current_ = previous_;
  if (previous_ != nullptr) previous_->driverData().activate();
}

}  // namespace orvanwl
