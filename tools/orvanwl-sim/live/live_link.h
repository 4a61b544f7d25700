// The Linux network stack as the protocol bound to one adapter of a live
// run. Every frame the kernel sends on the adapter's TAP interface becomes a
// packet handed to the driver's send handler; every frame the driver
// indicates and the host's Ethernet filter passes goes to the TAP interface,
// the part past the lookahead fetched with transfer data as a protocol does.
// The packet filter and the multicast list follow what the interface has
// joined.
//
// The kernel's frames enter the world at the world time of their arrival
// and are handed over on the adapter's computer. At most kQueue of them are
// in the driver's hands at a time; past that the TAP interface is not read
// until a send completes, and the kernel's own queue holds (or drops) what
// it sends meanwhile, as a full transmit ring does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/protocol.h"
#include "tools/orvanwl-sim/live/delay_histogram.h"
#include "tools/orvanwl-sim/live/tap_device.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/network/wall_loop.h"

namespace orvanwl::sim::live {

struct LinkCounts {
  uint64_t fromKernel = 0;      // frames read from the TAP interface
  uint64_t toDriver = 0;        // handed to the send handler
  uint64_t notRunning = 0;      // read while the adapter did not run: dropped
  uint64_t tooShort = 0;        // shorter than an Ethernet header: dropped
  uint64_t tooLong = 0;         // longer than 1514 bytes: dropped
  uint64_t fromDriver = 0;      // indications that reached this protocol
  uint64_t toKernel = 0;        // written to the TAP interface
  uint64_t kernelRefused = 0;   // the kernel did not take them (interface down)
  uint64_t transferFailed = 0;  // transfer data failed: not passed on
};

class LiveLink final : public Protocol {
 public:
  static constexpr size_t kQueue = 8;
  static constexpr size_t kLongestFrame = 1514;
  static constexpr size_t kHeader = 14;

  LiveLink(Node& node, TapDevice& tap, WallLoop& loop, Timeline& timeline);
  ~LiveLink() override;
  LiveLink(const LiveLink&) = delete;
  LiveLink& operator=(const LiveLink&) = delete;

  // On the adapter's computer, once it is up: binds and sets the filter.
  void bind();
  // Before the adapters are halted: the TAP interface is read no more.
  void unbind();
  // Looks at what the interface has joined; a change is set in the driver.
  void lookAtGroups();

  const Node& node() const { return node_; }
  TapDevice& tap() { return tap_; }
  const LinkCounts& counts() const { return counts_; }
  const DelayHistogram& kernelToDriver() const { return toDriver_; }
  const DelayHistogram& driverToKernel() const { return toKernel_; }

  // The process's own delay per frame (the wall time it adds beyond the
  // world time the frame's way takes), kernel to driver: from the read of
  // the TAP interface to the call of the send handler; driver to kernel:
  // from the wall time the whole frame is the protocol's in world time (the
  // transfer data done) to the write.
  void receive(ReceiveIndication& indication) override;
  void sendComplete(AdapterId adapter, uint64_t packet, NDIS_STATUS status) override;

 private:
  void readable();
  void send(std::vector<uint8_t> frame, int64_t readNs, Micros arrival);
  void setGroups(const InterfaceGroups& groups);
  void watchTap(bool on);
  void oneFrameLess();

  Node& node_;
  TapDevice& tap_;
  WallLoop& loop_;
  Timeline& timeline_;
  bool bound_ = false;
  bool watching_ = false;
  bool ended_ = false;
  size_t inDriver_ = 0;  // read and not yet completed
  std::vector<uint64_t> pending_;
  std::optional<InterfaceGroups> groups_;  // as last set
  uint32_t listMax_ = 0;
  bool toldListFull_ = false;
  bool toldTooLong_ = false;
  bool toldTooShort_ = false;
  bool toldRefused_ = false;
  LinkCounts counts_;
  DelayHistogram toDriver_;
  DelayHistogram toKernel_;
  std::vector<uint8_t> buffer_;
};

}  // namespace orvanwl::sim::live
