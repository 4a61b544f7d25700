// The PCI bridge in front of the PC Card slot: a type-0 configuration header
// that names the attribute-memory window (BAR2), the card's I/O ports (BAR3)
// and the interrupt line. The identifiers, class and base addresses are read
// only; the command register, cache-line size, latency timer and interrupt
// line keep what is written.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/bus.h"

namespace orvanwl {

namespace pci_header {
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kStatus = 0x06;
constexpr uint32_t kRevision = 0x08;
constexpr uint32_t kProgrammingInterface = 0x09;
constexpr uint32_t kSubclass = 0x0A;
constexpr uint32_t kBaseClass = 0x0B;
constexpr uint32_t kCacheLineSize = 0x0C;
constexpr uint32_t kLatencyTimer = 0x0D;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint32_t kBar2 = 0x18;
constexpr uint32_t kBar3 = 0x1C;
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kInterruptPin = 0x3D;
constexpr uint32_t kSize = 256;

constexpr uint16_t kBridgeVendor = 0x1638;
constexpr uint16_t kBridgeDevice = 0x0200;
constexpr uint8_t kClassBridge = 0x06;
constexpr uint8_t kSubclassPcmcia = 0x05;
constexpr uint16_t kCommandIoMemory = 0x0003;  // I/O and memory decoding on
constexpr uint32_t kIoIndicator = 0x01;        // BAR low bit: I/O space
constexpr uint8_t kPinIntA = 0x01;
}  // namespace pci_header

class PciBridge : public PciFunction {
 public:
  PciBridge(uint32_t memoryBase, uint32_t ioBase, uint8_t irq);

  uint8_t readConfig(uint32_t offset) override;
  void writeConfig(uint32_t offset, uint8_t value) override;

 private:
  void put16(uint32_t offset, uint16_t value);
  void put32(uint32_t offset, uint32_t value);

  std::array<uint8_t, pci_header::kSize> space_{};
};

}  // namespace orvanwl
