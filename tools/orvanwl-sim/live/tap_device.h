// A TAP interface (IFF_TAP | IFF_NO_PI) in a network namespace: Ethernet
// frames the kernel sends on it are read here, frames written here are what
// the kernel receives on it. The kernel removes the interface when the
// device is closed (it is not made persistent). Besides the frames, it
// answers what the interface has joined: its link-layer multicast addresses
// and whether it is promiscuous or takes all multicast.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/orvanwl-sim/live/netns.h"

namespace orvanwl::sim::live {

using MacBytes = std::array<uint8_t, 6>;

struct InterfaceGroups {
  std::vector<MacBytes> multicast;  // as the kernel lists them for the interface
  bool promiscuous = false;
  bool allMulticast = false;
  bool operator==(const InterfaceGroups&) const = default;
};

class TapDevice {
 public:
  // Makes the interface `ifname` in `ns`; throws std::runtime_error when the
  // name is taken there or the device cannot be made.
  TapDevice(const NetworkNamespace& ns, const std::string& ifname);
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  const std::string& name() const { return name_; }
  const NetworkNamespace& ns() const { return ns_; }
  // Readable when the kernel has sent a frame (non-blocking).
  int fd() const { return fd_; }

  // One frame the kernel sent, into `buffer`: its length, 0 when none waits,
  // -1 on an error (errno).
  ssize_t read(uint8_t* buffer, size_t capacity);
  // Hands `frame` to the kernel as received; false when it did not take it
  // (its queue is full, or the interface is down).
  bool write(const uint8_t* frame, size_t length);

  // Station address, MTU 1500, the addresses, link up (through ip).
  void configure(const MacBytes& address, const std::vector<std::string>& addresses);
  InterfaceGroups groups();

 private:
  const NetworkNamespace& ns_;
  std::string name_;
  int fd_ = -1;
  int socket_ = -1;     // an inet socket in the namespace, for the interface's flags
  int multicast_ = -1;  // the namespace's /proc/net/dev_mcast
};

}  // namespace orvanwl::sim::live
